/*
 * Checks GOST and RSA signatures through slot 0 of the own PKCS#11 module. Each verification first
 * hashes the data with the digest engine from the constructor, whose session is shared and stays
 * open, and then creates a helper that lives for this one call and checks the hash with the
 * caller's public key.
 */
#include "provider/engines/VerifySignZuvovi.h"

#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/helper/AttributeTemplate.h"
#include "pkcs11/helper/Helper.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pki/asn1/Der.h"
#include "provider/engines/DigestEngine.h"
#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"

#include <stdexcept>

namespace
{

constexpr CK_SLOT_ID kSoftwareSlot = 0;

// A session on the software slot for one verification.
pkcs11::Helper softwareSlot()
{
    // Checking a signature takes only a public key, so there is no login and the PIN stays empty.
    return pkcs11::Helper(Pkcs11::instance(pkcs11Vuder(), true), kSoftwareSlot,
                          pkcs11::SessionMode::NoLoginAllSlots, PinBytes());
}

} // namespace

VerifySignZuvovi::VerifySignZuvovi() : VerifySignEngine(getDigestEngine(crypto_types::VUDER_ZUVOVI))
{
}

bool VerifySignZuvovi::verifyGostSign(const ByteVector& data, const ByteVector& signature,
                                      const ByteVector& publicKey, const AlgorithmId& algorithm,
                                      std::string_view paramSetOid, bool endian)
{
    // The module gets the hash in the order it produced it, hence ENDIAN_0. With endian set, a
    // GOST R 34.11-94 hash would need the test set, which the digest engine refuses with
    // FunctionNotImplemented.
    const ByteVector hash = digest(data, getDigestAlgorithm(algorithm), ENDIAN_0, gost3411::paramSet(endian));
    pkcs11::Helper helper = softwareSlot();
    return helper.verifySign(hash, signature, publicKey, ObjectIdentifier(paramSetOid), {});
}

bool VerifySignZuvovi::verifyRsaSign(const ByteVector& data, const ByteVector& signature, const RsaPublicKey& key,
                                     const AlgorithmId& digestAlgorithm)
{
    if (data.empty() || signature.empty())
        throw std::runtime_error(cp::localization().message("CP-008060"));
    if (key.empty())
        throw PublicKeyEmpty();
    // A certificate's modulus keeps the sign byte of its DER INTEGER: the module takes the number.
    const ByteVector modulus = deleteLeadingZeros(key.modulus);
    // A 1024-bit modulus often arrives as 129 bytes with a leading zero: stripped it gives 128 * 8
    // = 1024, unstripped it would give 1032 and be refused.
    const CK_ULONG bits = modulus.size() * 8;
    if (bits != 1024 && bits != 2048)
        throw FunctionNotImplemented();

    // CKA_TOKEN false makes the key a session object that disappears with its session, and
    // CKA_PRIVATE false lets it be created without login.
    pkcs11::AttributeTemplate publicKey;
    publicKey.addNumber(CKA_KEY_TYPE, CKK_RSA)
        .add(CKA_CLASS, pkcs11::PUBLIC_KEY_VALUE)
        .add(CKA_TOKEN, pkcs11::FALSE_VALUE)
        .add(CKA_PRIVATE, pkcs11::FALSE_VALUE)
        .add(CKA_VERIFY, pkcs11::TRUE_VALUE)
        .add(CKA_PUBLIC_EXPONENT, key.exponentData())
        .addNumber(CKA_MODULUS_BITS, bits)
        .addNumber(CKA_VALUE_BITS, bits)
        .add(CKA_VALUE, modulus);
    const ByteVector hash = digest(data, digestAlgorithm, ENDIAN_0, "");
    pkcs11::Helper helper = softwareSlot();
    // CKM_RSA_PKCS does no hashing of its own, which is why the digest is computed beforehand.
    return helper.verifyRsaSign(hash, signature, publicKey.get(), CK_MECHANISM{CKM_RSA_PKCS, nullptr, 0});
}
