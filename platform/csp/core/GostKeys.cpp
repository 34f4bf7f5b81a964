/*
 * Moves GOST keys between the engine's EVP_PKEY form and the CSP's own: a public key as algorithm,
 * parameter sets and point, a private key as PKCS#8 or a bare scalar. Public keys cross by way of
 * their DER encoding, which gostPublicKeyOf() takes apart and gostVerificationKey() builds again.
 * To sign from a stored scalar, gostPrivateKey() extends such a rebuilt key, and gostSign() then
 * uses the result. A table of algorithms ties together the identifiers and sizes that these steps
 * share.
 */
#include "platform/csp/core/GostKeys.h"

#include "platform/csp/core/CspError.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <cstring>

namespace csp
{

namespace
{

// The order matters: gostAlgorithmForProvType() picks rows by position, so a new row must not
// shift these. The last column is the size of one coordinate in bytes, which is also the size of
// the private scalar.
const GostAlgorithm ALGORITHMS[] = {
    {CALG_GR3410EL, "1.2.643.2.2.19", "1.2.643.2.2.30.1", NID_id_GostR3410_2001, 32},
    {CALG_GR3410_12_256, "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2", NID_id_GostR3410_2012_256, 32},
    {CALG_GR3410_12_512, "1.2.643.7.1.1.1.2", "1.2.643.7.1.1.2.3", NID_id_GostR3410_2012_512, 64},
};

PkeyCtxPtr keyContext(EVP_PKEY* key)
{
    PkeyCtxPtr context(EVP_PKEY_CTX_new(key, gostEngine()));
    if (!context)
        openSslFailure(NTE_FAIL);
    return context;
}

// Copies the bytes into the scalar, least significant first; reversed when they come most significant first.
KeyMaterial scalarOf(der::View bytes, std::size_t size, bool bigEndian)
{
    // Zeros are dropped from the most significant end only, because an INTEGER gains a leading
    // zero when its top bit is set: a 32-byte scalar can arrive as 33 bytes. A scalar of nothing
    // but zeros ends up empty and is refused below.
    while (!bytes.empty() && (bigEndian ? bytes.front() : bytes.back()) == 0)
        bytes = bigEndian ? bytes.subspan(1) : bytes.first(bytes.size() - 1);
    if (bytes.empty() || bytes.size() > size)
        throw CspError(NTE_BAD_DATA);
    KeyMaterial scalar(size);
    // With bigEndian the bytes 01 02 are stored as 02 01; otherwise they keep their order.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        scalar.data()[i] = bigEndian ? bytes[bytes.size() - 1 - i] : bytes[i];
    return scalar;
}

} // namespace

const GostAlgorithm* gostAlgorithmById(ALG_ID keyAlgorithm)
{
    for (const GostAlgorithm& algorithm : ALGORITHMS)
        if (algorithm.keyAlgorithm == keyAlgorithm)
            return &algorithm;
    return nullptr;
}

const GostAlgorithm* gostAlgorithmByKeyOid(const std::string& oid)
{
    for (const GostAlgorithm& algorithm : ALGORITHMS)
        if (oid == algorithm.keyOid)
            return &algorithm;
    return nullptr;
}

const GostAlgorithm* gostAlgorithmForProvType(DWORD provType)
{
    switch (provType) {
    case PROV_GOST_2001_DH:
        return &ALGORITHMS[0];
    case PROV_GOST_2012_256:
        return &ALGORITHMS[1];
    case PROV_GOST_2012_512:
        return &ALGORITHMS[2];
    default:
        return nullptr;
    }
}

PkeyPtr generateGostKey(const GostAlgorithm& algorithm, const std::string& paramSet)
{
    PkeyCtxPtr context(EVP_PKEY_CTX_new_id(algorithm.nid, gostEngine()));
    EVP_PKEY* generated = nullptr;
    // The parameter set has to be chosen after keygen_init and before keygen. The control call
    // reports failure as zero or a negative number, hence the different comparison.
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_ctrl_str(context.get(), "paramset", paramSet.c_str()) <= 0 ||
        EVP_PKEY_keygen(context.get(), &generated) != 1)
        openSslFailure(NTE_BAD_DATA);
    // OpenSSL's error queue belongs to the thread and outlives the call, so leftovers are dropped
    // before they can be taken for the cause of a later failure.
    ERR_clear_error();
    return PkeyPtr(generated);
}

// Encodes the key as a SubjectPublicKeyInfo and reads the fields back from it: a SEQUENCE with the
// algorithm identifier, then a BIT STRING with the point. The algorithm pointer in the result
// refers to the static table, so it stays valid and is not to be freed.
GostPublicKey gostPublicKeyOf(EVP_PKEY* key)
{
    unsigned char* encoded = nullptr;
    const int length = i2d_PUBKEY(key, &encoded);
    if (length <= 0)
        openSslFailure(NTE_BAD_KEY);
    const der::Bytes info(encoded, encoded + length);
    OPENSSL_free(encoded);

    der::Reader outer(der::Reader(info).expect(der::SEQUENCE));
    der::Reader identifier(outer.expect(der::SEQUENCE));
    GostPublicKey result;
    result.algorithm = gostAlgorithmByKeyOid(der::objectIdText(identifier.expect(der::OBJECT)));
    if (result.algorithm == nullptr)
        throw CspError(NTE_BAD_KEY);
    der::Reader parameters(identifier.expect(der::SEQUENCE));
    result.paramSet = der::objectIdText(parameters.expect(der::OBJECT));
    // The digest parameter set may be left out of the encoding; the algorithm's own digestOid then
    // stands in for it.
    result.digestParamSet =
        parameters.atEnd() ? result.algorithm->digestOid : der::objectIdText(parameters.expect(der::OBJECT));
    const der::View bits = outer.expect(der::BIT_STRING);
    // The first byte of a BIT STRING counts its unused bits. It must be 0 here, since whole bytes
    // follow: an OCTET STRING holding the point.
    if (bits.empty() || bits[0] != 0)
        throw CspError(NTE_BAD_KEY);
    const der::View point = der::Reader(bits.subspan(1)).expect(der::OCTET_STRING);
    result.point.assign(point.begin(), point.end());
    return result;
}

// The reverse of gostPublicKeyOf(): writes the same SubjectPublicKeyInfo, with both parameter sets
// spelled out, and lets OpenSSL decode it into a key.
PkeyPtr gostVerificationKey(const GostPublicKey& key)
{
    // The point is two coordinates, so 64 bytes for the 256-bit algorithms and 128 for the 512-bit
    // one.
    if (key.algorithm == nullptr || key.point.size() != 2 * key.algorithm->coordinateSize)
        throw CspError(NTE_BAD_PUBLIC_KEY);
    der::Bytes bits{0};
    const der::Bytes point = der::octets(key.point);
    bits.insert(bits.end(), point.begin(), point.end());
    const der::Bytes info =
        der::sequence({der::sequence({der::objectId(key.algorithm->keyOid),
                                      der::sequence({der::objectId(key.paramSet), der::objectId(key.digestParamSet)})}),
                       der::tlv(der::BIT_STRING, bits)});
    const unsigned char* cursor = info.data();
    PkeyPtr result(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(info.size())));
    if (!result)
        openSslFailure(NTE_BAD_PUBLIC_KEY);
    ERR_clear_error();
    return result;
}

der::Bytes gostSign(EVP_PKEY* key, der::View hash)
{
    PkeyCtxPtr context = keyContext(key);
    std::size_t length = 0;
    // With no output buffer the first sign call only reports the length needed; the second one
    // signs.
    if (EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_sign(context.get(), nullptr, &length, hash.data(), hash.size()) != 1)
        openSslFailure(NTE_BAD_HASH);
    der::Bytes signature(length);
    if (EVP_PKEY_sign(context.get(), signature.data(), &length, hash.data(), hash.size()) != 1)
        openSslFailure(NTE_BAD_HASH);
    signature.resize(length);
    return signature;
}

bool gostVerify(EVP_PKEY* key, der::View hash, der::View signature)
{
    PkeyCtxPtr context = keyContext(key);
    if (EVP_PKEY_verify_init(context.get()) != 1)
        openSslFailure(NTE_FAIL);
    // Anything but 1 counts as not valid, so an error inside OpenSSL gives the same false as a
    // signature that does not match.
    const bool valid =
        EVP_PKEY_verify(context.get(), signature.data(), signature.size(), hash.data(), hash.size()) == 1;
    ERR_clear_error();
    return valid;
}

der::Bytes gostPrivateKeyInfo(EVP_PKEY* key)
{
    unsigned char* encoded = nullptr;
    const int length = i2d_PrivateKey(key, &encoded);
    if (length <= 0)
        openSslFailure(NTE_BAD_KEY);
    der::Bytes info(encoded, encoded + length);
    // This buffer held the private key in the clear, so it is wiped as well as freed.
    OPENSSL_clear_free(encoded, static_cast<std::size_t>(length));
    return info;
}

PkeyPtr gostKeyFromPrivateKeyInfo(der::View info)
{
    const unsigned char* cursor = info.data();
    PkeyPtr key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(info.size())));
    if (!key)
        openSslFailure(NTE_BAD_DATA);
    ERR_clear_error();
    // d2i_AutoPrivateKey detects the key type by itself and would accept RSA, for example, so the
    // type is checked afterwards.
    const int id = EVP_PKEY_get_base_id(key.get());
    if (id != NID_id_GostR3410_2001 && id != NID_id_GostR3410_2012_256 && id != NID_id_GostR3410_2012_512)
        throw CspError(NTE_BAD_DATA);
    return key;
}

KeyMaterial gostPrivateScalar(der::View privateKeyInfo, const GostAlgorithm& algorithm)
{
    der::Reader info(der::Reader(privateKeyInfo).expect(der::SEQUENCE));
    // The version field of PKCS#8 comes first and must be 0.
    if (info.integer() != 0)
        throw CspError(NTE_BAD_DATA);
    info.expect(der::SEQUENCE);
    const der::View key = info.expect(der::OCTET_STRING);
    const std::size_t size = algorithm.coordinateSize;
    // The engine writes the bare scalar; an OCTET STRING (the same order) or an INTEGER are taken too.
    if (key.size() == size)
        return scalarOf(key, size, false);
    der::Reader inner(key);
    const der::Element element = inner.next();
    if (!inner.atEnd() || (element.tag != der::OCTET_STRING && element.tag != der::INTEGER))
        throw CspError(NTE_BAD_DATA);
    // A DER INTEGER stores its most significant byte first, unlike the other forms, so only that
    // one is reversed.
    return scalarOf(element.content, size, element.tag == der::INTEGER);
}

PkeyPtr gostPrivateKey(const GostPublicKey& key, const KeyMaterial& scalar)
{
    PkeyPtr result = gostVerificationKey(key);
    // get0 lends the EC_KEY without passing ownership: result still owns it, and setting the
    // scalar changes result itself.
    auto* ec = static_cast<EC_KEY*>(EVP_PKEY_get0(result.get()));
    BIGNUM* secret = BN_lebin2bn(scalar.data(), static_cast<int>(scalar.size()), BN_secure_new());
    const bool set = ec != nullptr && secret != nullptr && EC_KEY_set_private_key(ec, secret) == 1;
    // EC_KEY_set_private_key makes its own copy, so this one is wiped on success and failure
    // alike, before the error is raised.
    BN_clear_free(secret);
    if (!set)
        openSslFailure(NTE_BAD_KEY);
    return result;
}

} // namespace csp
