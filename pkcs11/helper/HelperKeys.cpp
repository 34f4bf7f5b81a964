// Key pairs and key searches.
#include "pkcs11/helper/Helper.h"

#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/helper/AttributeTemplate.h"
#include "pkcs11/helper/Mechanisms.h"
#include "pki/asn1/Der.h"
#include "pki/x509/X509.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

namespace pkcs11
{

namespace
{

// Both pair generators choose their mechanism here. A SHA digest id selects RSA just as an RSA id
// does, so generateRSAKeyPair accepts either; an algorithm that fits no branch ends in
// UnsupportedAlgorithm before the module is called.
CK_MECHANISM_TYPE keyPairMechanism(const AlgorithmId& algorithm)
{
    if (isGost34102001(algorithm) || algorithm == GOST_R_3410_2012_256 ||
        algorithm == GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN)
        return CKM_GOSTR3410_KEY_PAIR_GEN;
    if (algorithm == GOST_R_3410_2012_512 || algorithm == GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN)
        return CKM_GOSTR3410_512_KEY_PAIR_GEN;
    if (algorithm.isSha() || algorithm.isRsa())
        return CKM_RSA_PKCS_KEY_PAIR_GEN;
    throw UnsupportedAlgorithm(algorithm.name());
}

// The digest parameters a GOST public key carries: the CryptoPro GOST R 34.11-94 set for the 2001
// algorithms, the OID of the paired GOST R 34.11-2012 digest otherwise.
ObjectIdentifier digestParams(const AlgorithmId& signAlgorithm)
{
    if (isGost34102001(signAlgorithm))
        return gost3411::CRYPTOPRO_PARAM_SET;
    return getDigestAlgorithm(signAlgorithm).oid();
}

} // namespace

// Both halves get the same CKA_ID. That shared id is the one link between them: findKeyByParams
// and findPrivateKey read it from one half to reach the other.
KeyPairHandles Helper::generateKeyPair(const ByteVector& id, const AlgorithmId& signAlgorithm,
                                       const ObjectIdentifier& paramSet, bool derive)
{
    // Checked before keyPairMechanism, which would accept an RSA or SHA id and pair an RSA
    // mechanism with the GOST attributes below.
    if (!signAlgorithm.isGost())
        throw UnsupportedAlgorithm(signAlgorithm.name());
    const CK_MECHANISM_TYPE mechanism = keyPairMechanism(signAlgorithm);
    // One encoding serves both templates. The private key must carry it too, since findKeyByParams
    // searches private objects by exactly these bytes.
    const ByteVector params = der::encode(paramSet);

    AttributeTemplate publicKey;
    publicKey.add(CKA_TOKEN, TRUE_VALUE)
        .add(CKA_ID, id)
        .add(CKA_CLASS, PUBLIC_KEY_VALUE)
        .add(CKA_VERIFY, TRUE_VALUE)
        .add(CKA_GOSTR3410_PARAMS, params)
        .add(CKA_GOSTR3411_PARAMS, der::encode(digestParams(signAlgorithm)));
    AttributeTemplate privateKey;
    privateKey.add(CKA_TOKEN, TRUE_VALUE)
        .add(CKA_ID, id)
        .add(CKA_CLASS, PRIVATE_KEY_VALUE)
        .add(CKA_PRIVATE, TRUE_VALUE)
        .add(CKA_SIGN, TRUE_VALUE)
        .add(CKA_GOSTR3410_PARAMS, params);
    // Set on request only. findKeyByParams with derive asked for matches on this attribute, so a
    // pair made without it is not found that way.
    if (derive)
        privateKey.add(CKA_DERIVE, TRUE_VALUE);
    return module_->generateKeyPair(liveSession(), mechanism, privateKey.get(), publicKey.get());
}

// The pair is made for encryption and decryption; no signing attribute is set. The modulus length
// stands in the public template alone, where PKCS#11 expects it for RSA generation.
KeyPairHandles Helper::generateRSAKeyPair(const ByteVector& id, const AlgorithmId& algorithm, CK_ULONG modulusBits)
{
    const CK_MECHANISM_TYPE mechanism = keyPairMechanism(algorithm);
    AttributeTemplate publicKey;
    publicKey.add(CKA_TOKEN, TRUE_VALUE)
        .add(CKA_ID, id)
        .add(CKA_CLASS, PUBLIC_KEY_VALUE)
        .addNumber(CKA_KEY_TYPE, CKK_RSA)
        .add(CKA_ENCRYPT, TRUE_VALUE)
        .add(CKA_PRIVATE, FALSE_VALUE)
        .addNumber(CKA_MODULUS_BITS, modulusBits);
    AttributeTemplate privateKey;
    privateKey.add(CKA_TOKEN, TRUE_VALUE)
        .add(CKA_ID, id)
        .add(CKA_CLASS, PRIVATE_KEY_VALUE)
        .addNumber(CKA_KEY_TYPE, CKK_RSA)
        .add(CKA_DECRYPT, TRUE_VALUE)
        .add(CKA_PRIVATE, TRUE_VALUE);
    return module_->generateKeyPair(liveSession(), mechanism, privateKey.get(), publicKey.get());
}

// The parameter set alone selects the key; the algorithm argument is ignored. The private key is
// found first and its CKA_ID then leads to the public half.
KeyPairHandles Helper::findKeyByParams(const AlgorithmId& /*algorithm*/, const ObjectIdentifier& paramSet,
                                       bool derive)
{
    AttributeTemplate search;
    search.add(CKA_TOKEN, TRUE_VALUE)
        .add(CKA_CLASS, PRIVATE_KEY_VALUE)
        .add(CKA_PRIVATE, TRUE_VALUE)
        .add(CKA_GOSTR3410_PARAMS, der::encode(paramSet));
    if (derive)
        search.add(CKA_DERIVE, TRUE_VALUE);
    const std::vector<CK_OBJECT_HANDLE> found = findObjects(search.get());
    if (found.empty())
        throw KeyNotFound();
    // Several keys may share a parameter set; the first one the module lists is taken.
    const CK_OBJECT_HANDLE privateKey = found.front();
    // A private key whose public object is absent makes the whole search fail with KeyNotFound.
    const CK_OBJECT_HANDLE publicKey = findKeyObject(readAttribute(privateKey, CKA_ID), PUBLIC_KEY_VALUE);
    return {publicKey, privateKey};
}

// One exact search without cache or fallback, giving an empty list when nothing matches. CKA_TOKEN
// keeps session objects out of the result.
std::vector<CK_OBJECT_HANDLE> Helper::searchKeyObjects(const ByteVector& id, const ByteVector& classValue)
{
    AttributeTemplate search;
    search.add(CKA_TOKEN, TRUE_VALUE).add(CKA_ID, id).add(CKA_CLASS, classValue);
    return findObjects(search.get());
}

// Tries the cache, then the exact id, then the id without its leading zeros, by calling itself.
CK_OBJECT_HANDLE Helper::findKeyObject(const ByteVector& id, const ByteVector& classValue)
{
    // The class belongs to the cache key because both halves of a pair carry the same id.
    const KeyCacheKey cacheKey{id, classValue};
    if (const auto cached = keyCache_.find(cacheKey); cached != keyCache_.end())
        return cached->second;

    const std::vector<CK_OBJECT_HANDLE> found = searchKeyObjects(id, classValue);
    // Which of several objects with one id belongs to the caller's key nobody can tell here.
    if (found.size() > 1)
        throw AmbiguousKeyId();
    if (found.size() == 1) {
        // Stored under the id that matched. If 00 05 is found as 05, the entry is for 05, and a
        // later call with 00 05 searches the token once more before reaching it.
        keyCache_[cacheKey] = found.front();
        return found.front();
    }
    const ByteVector stripped = deleteLeadingZeros(id);
    // Nothing was stripped, so there is no other form to try. This also ends the recursion.
    if (stripped == id)
        throw KeyNotFound();
    return findKeyObject(stripped, classValue);
}

// Same fallback as findKeyObject, but several matches are returned together, none gives an empty
// list instead of an exception, and the cache is left alone.
std::vector<CK_OBJECT_HANDLE> Helper::findKeyObjects(const ByteVector& id, const ByteVector& classValue)
{
    std::vector<CK_OBJECT_HANDLE> found = searchKeyObjects(id, classValue);
    // A match on the exact id wins; objects under the shortened id are not added to it.
    if (!found.empty())
        return found;
    const ByteVector stripped = deleteLeadingZeros(id);
    if (stripped == id)
        return found;
    return findKeyObjects(stripped, classValue);
}

CK_OBJECT_HANDLE Helper::findPrivateKey(const X509& certificate)
{
    try {
        // The id is the cheap way and may be answered from the cache. The certificate's public key
        // is tried when no key has that id.
        return findKeyObject(certificate.id(), PRIVATE_KEY_VALUE);
    } catch (const KeyNotFound&) {
        return findPrivateKey(certificate.publicKey(ENDIAN_0));
    }
}

// Goes through the public object: its value identifies the pair, and its CKA_ID names the private
// key.
CK_OBJECT_HANDLE Helper::findPrivateKey(const PublicKey& publicKey)
{
    AttributeTemplate search;
    search.add(CKA_TOKEN, TRUE_VALUE).add(CKA_CLASS, PUBLIC_KEY_VALUE);
    if (publicKey.isGost()) {
        // Attributes are matched byte for byte, so the key must be in the byte order the token
        // object holds. The callers here ask the certificate for ENDIAN_0.
        search.add(CKA_VALUE, publicKey.gostKey());
    } else {
        // A certificate's modulus keeps the sign byte of its DER INTEGER; modules keep the bare number.
        const RsaPublicKey rsa = publicKey.rsaKey();
        // With a 2048-bit modulus the certificate gives 257 bytes and the search needs 256.
        search.add(CKA_MODULUS, deleteLeadingZeros(rsa.modulus)).add(CKA_PUBLIC_EXPONENT, rsa.exponentData());
    }
    const std::vector<CK_OBJECT_HANDLE> found = findObjects(search.get());
    if (found.empty())
        throw KeyNotFound();
    return findKeyObject(readAttribute(found.front(), CKA_ID), PRIVATE_KEY_VALUE);
}

CK_OBJECT_HANDLE Helper::findPrivateKey(const ByteVector& issuer, const ByteVector& serial)
{
    AttributeTemplate search;
    search.add(CKA_TOKEN, TRUE_VALUE).add(CKA_CLASS, CERTIFICATE_VALUE).addNumber(CKA_CERTIFICATE_CATEGORY, 1);
    for (const CK_OBJECT_HANDLE object : findObjects(search.get())) {
        const X509 certificate(readAttribute(object, CKA_VALUE));
        // Both must agree, since a serial number is unique only within one issuer. The first match
        // decides: if its key is missing, KeyNotFound leaves the loop and later certificates are
        // not tried.
        if (certificate.issuer() == issuer && certificate.serial() == serial)
            return findPrivateKey(certificate.publicKey(ENDIAN_0));
    }
    throw KeyNotFound();
}

} // namespace pkcs11
