// Signing, verification through temporary key objects, session keys and key wrapping.
#include "pkcs11/helper/Helper.h"

#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/binding/EnsureSuccess.h"
#include "pkcs11/helper/AttributeTemplate.h"
#include "pkcs11/helper/Mechanisms.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/asn1/Der.h"
#include "pki/x509/X509Errors.h"

#include <algorithm>

namespace pkcs11
{

namespace
{

// The modules give a GOST signature with its halves in the other order than the system keeps them:
// the last n/2 bytes come first (for 2k bytes A||B becomes B||A).
ByteVector exchangeHalves(ByteVector bytes)
{
    // For 64 bytes the last 32 move to the front. With an even length a second call restores the
    // input, so sign and verifySign can share this function.
    const std::size_t tail = bytes.size() / 2;
    std::rotate(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(tail), bytes.end());
    return bytes;
}

// A session object that lives for one verification.
class TemporaryObject
{
  public:
    // If createObject throws, the destructor does not run, and there is no object to destroy.
    TemporaryObject(Pkcs11& module, CK_SESSION_HANDLE session, Pkcs11Template& attributes)
        : module_(module), session_(session), object_(module.createObject(session, attributes))
    {
    }
    // The return value is dropped: an exception leaving a destructor would end the process.
    ~TemporaryObject() { module_.get()->C_DestroyObject(session_, object_); }
    // A copy would destroy the same handle a second time, by when the module may have given it to
    // another object.
    TemporaryObject(const TemporaryObject&) = delete;
    TemporaryObject& operator=(const TemporaryObject&) = delete;

    CK_OBJECT_HANDLE handle() const { return object_; }

  private:
    // Held by reference, so the module must outlive this object.
    Pkcs11& module_;
    CK_SESSION_HANDLE session_;
    CK_OBJECT_HANDLE object_;
};

// The PKCS#11 functions take non-const pointers even for input they only read.
CK_BYTE_PTR mutableData(const ByteVector& data)
{
    return const_cast<CK_BYTE_PTR>(data.data());
}

// C_VerifyInit and C_Verify on the key object: false only for CKR_SIGNATURE_INVALID.
bool verifyWith(Pkcs11& module, CK_SESSION_HANDLE session, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key,
                const ByteVector& data, const ByteVector& signature)
{
    const ModuleCall functions = module.get();
    ENSURE_SUCCESS(functions->C_VerifyInit(session, &mechanism, key));
    const CK_RV rv = functions->C_Verify(session, mutableData(data), data.size(), mutableData(signature),
                                         signature.size());
    // A signature that does not fit is an ordinary answer. Other codes, such as one for a wrong
    // signature length, are errors and go to ENSURE_SUCCESS.
    if (rv == CKR_SIGNATURE_INVALID)
        return false;
    ENSURE_SUCCESS(rv);
    return true;
}

// Refuses an unlisted cipher while the template is still being built, before any derivation is
// asked for.
CK_KEY_TYPE sessionKeyType(const AlgorithmId& cipher)
{
    if (cipher == GOST_R3412_2015_M)
        return CKK_MAGMA;
    if (cipher == GOST_R3412_2015_K)
        return CKK_KUZNYECHIK;
    if (cipher == GOST_28147)
        return CKK_GOST28147;
    throw UnsupportedAlgorithm(cipher.name());
}

} // namespace

ByteVector Helper::sign(CK_OBJECT_HANDLE key, const ByteVector& data, CK_MECHANISM_TYPE mechanism)
{
    ByteVector signature = module_->sign(liveSession(), mechanism, key, data);
    // An RSA signature is a single number without halves. Every other mechanism has its result
    // exchanged, so another RSA mechanism would have to be excepted here as well.
    if (mechanism == CKM_RSA_PKCS)
        return signature;
    return exchangeHalves(std::move(signature));
}

// Takes the signature in the order sign returns it, and the public key with its halves reversed
// against the form the module stores. Both are turned back before use.
bool Helper::verifySign(const ByteVector& hash, const ByteVector& signature, const ByteVector& publicKey,
                        const ObjectIdentifier& paramSet, const Pkcs11Template& extra)
{
    // Any size other than 512 bits is treated as the 256-bit algorithm, for the key type and the
    // mechanism alike.
    const bool wide = getKeyParamBits(paramSet) == 512;
    AttributeTemplate key;
    key.add(CKA_CLASS, PUBLIC_KEY_VALUE)
        .add(CKA_VERIFY, TRUE_VALUE)
        .addNumber(CKA_KEY_TYPE, wide ? CKK_GOSTR3410_512 : CKK_GOSTR3410)
        .add(CKA_GOSTR3410_PARAMS, der::encode(paramSet))
        .add(CKA_VALUE, reverseHalves(publicKey))
        .append(extra);
    // Needs a name: an unnamed temporary would be destroyed at the end of this line, before the
    // verification uses its handle.
    const TemporaryObject object(*module_, liveSession(), key.get());
    CK_MECHANISM mechanism{wide ? CKM_GOSTR3410_512 : CKM_GOSTR3410, nullptr, 0};
    return verifyWith(*module_, liveSession(), mechanism, object.handle(), hash, exchangeHalves(signature));
}

// The caller supplies the complete key template. The signature goes in as it is, with no exchange
// of halves.
bool Helper::verifyRsaSign(const ByteVector& data, const ByteVector& signature, Pkcs11Template& publicKeyTemplate,
                           CK_MECHANISM mechanism)
{
    const TemporaryObject object(*module_, liveSession(), publicKeyTemplate);
    return verifyWith(*module_, liveSession(), mechanism, object.handle(), data, signature);
}

// The derived key belongs to the session and goes with it. It is extractable so that wrapKey can
// export it. The mechanism pointer is dereferenced without a check and must not be null.
CK_OBJECT_HANDLE Helper::createSessionKey(CK_OBJECT_HANDLE baseKey, CK_MECHANISM* mechanism,
                                          const ObjectIdentifier& paramSet, const AlgorithmId& cipher,
                                          const Pkcs11Template& extra)
{
    AttributeTemplate key;
    key.add(CKA_CLASS, SECRET_KEY_VALUE)
        .addNumber(CKA_KEY_TYPE, sessionKeyType(cipher))
        .add(CKA_TOKEN, FALSE_VALUE)
        .add(CKA_PRIVATE, FALSE_VALUE)
        .add(CKA_GOST28147_PARAMS, der::encode(paramSet))
        .add(CKA_EXTRACTABLE, TRUE_VALUE)
        .append(extra);
    return module_->deriveKey(liveSession(), *mechanism, baseKey, key.get());
}

// The key to be wrapped must be extractable, which createSessionKey sees to for the keys it makes.
ByteVector Helper::wrapKey(CK_OBJECT_HANDLE wrappingKey, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key)
{
    return module_->wrapKey(liveSession(), *mechanism, wrappingKey, key);
}

// What kind of object results is decided by the caller's attributes; nothing is added to them
// here.
CK_OBJECT_HANDLE Helper::unwrapKey(CK_OBJECT_HANDLE unwrappingKey, CK_MECHANISM* mechanism,
                                   Pkcs11Template& attributes, const ByteVector& wrapped)
{
    return module_->unwrapKey(liveSession(), *mechanism, unwrappingKey, wrapped, attributes);
}

} // namespace pkcs11
