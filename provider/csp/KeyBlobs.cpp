/*
 * Translates between the program's algorithms and public keys and the numbers and byte layouts of
 * the CSP. Both kinds of blob start with the same 16 bytes, built by header, with the key size in
 * bits at offset 12. A GOST blob goes on with a DER SEQUENCE of two OIDs and the key, an RSA blob
 * with a 4-byte exponent and the modulus. The readers check the announced lengths against the blob
 * before they copy.
 */
#include "provider/csp/KeyBlobs.h"

#include "pki/algorithms/Gost3410Params.h"
#include "pki/asn1/Der.h"
#include "pki/x509/X509Errors.h"
#include "provider/csp/CapiErrors.h"
#include "provider/errors/CpTexts.h"

#include <algorithm>
#include <stdexcept>

namespace capi
{

namespace
{

constexpr std::uint32_t GOST_MAGIC = 0x3147414D; // "MAG1"
constexpr std::uint32_t RSA_MAGIC = 0x31415352;  // "RSA1"
constexpr std::uint32_t RSA_KEY_ALGORITHM = 0xA400;

// Writes the lowest byte first, so GOST_MAGIC becomes 4D 41 47 31, the letters "MAG1".
void putUint32(ByteVector& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The caller must make sure that offset + 4 bytes exist. Bytes 00 02 00 00 give 0x200, that is
// 512.
std::uint32_t readUint32(const ByteVector& blob, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | blob[offset + static_cast<std::size_t>(i)];
    return value;
}

[[noreturn]] void badBlob()
{
    throw plainError(0x80090020u, "CP-000001");
}

ByteVector header(std::uint8_t version, std::uint32_t algorithm, std::uint32_t magic, std::uint32_t bits)
{
    ByteVector out{0x06, version, 0, 0};
    putUint32(out, algorithm);
    putUint32(out, magic);
    putUint32(out, bits);
    return out;
}

} // namespace

std::uint32_t getDigestAlgorithmId(const AlgorithmId& algorithm)
{
    if (algorithm == GOST_R_3411_1994)
        return 0x801E;
    if (algorithm == GOST_R_3411_2012_256)
        return 0x8021;
    if (algorithm == GOST_R_3411_2012_512)
        return 0x8022;
    if (algorithm == SHA1)
        return 0x8004;
    if (algorithm == SHA256)
        return 0x800C;
    if (algorithm == SHA384)
        return 0x800D;
    if (algorithm == SHA512)
        return 0x800E;
    throw UnsupportedAlgorithm(algorithm.name());
}

std::uint32_t getKeyAlgorithmId(const AlgorithmId& algorithm)
{
    if (isGost34102001(algorithm))
        return 0x2E23;
    // A 2012 key may be described by its key algorithm or by the algorithm combined with its
    // digest; both lead to the same CSP number.
    if (algorithm == GOST_R_3410_2012_256 || algorithm == GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN)
        return 0x2E49;
    if (algorithm == GOST_R_3410_2012_512 || algorithm == GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN)
        return 0x2E3D;
    if (algorithm == RSA_ENCRYPTION)
        return RSA_KEY_ALGORITHM;
    throw UnsupportedAlgorithm(algorithm.name());
}

AlgorithmId signAlgorithmByProvType(unsigned char providerType)
{
    switch (providerType) {
    case 2:
    case 75:
        return GOST_R_3410_2001_GOST_R_3411_1994;
    case 77:
    case 80:
        return GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN;
    case 78:
    case 81:
        return GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN;
    default:
        throw std::invalid_argument(cp::localization().message("CP-005022"));
    }
}

ByteVector makePublicKeyBlob(const ByteVector& publicKey, const AlgorithmId& keyAlgorithm,
                             const ObjectIdentifier& parameterSet, const ObjectIdentifier& digestParameterSet)
{
    // A public key is two coordinates, so a 256-bit parameter set announces 512 bits. The size
    // comes from the parameter set alone, so publicKey must be the matching 64 bytes.
    const std::uint32_t bits = static_cast<std::uint32_t>(getKeyParamBits(parameterSet)) * 2;
    ByteVector blob = header(0x20, getKeyAlgorithmId(keyAlgorithm), GOST_MAGIC, bits);
    const ByteVector sequence =
        der::encode(der::ItemList{der::encode(parameterSet), der::encode(digestParameterSet)});
    blob.insert(blob.end(), sequence.begin(), sequence.end());
    // The blob holds the halves in the opposite byte order to the raw key; publicKeyFromBlob
    // applies the same call to get back.
    const ByteVector key = reverseHalves(publicKey);
    blob.insert(blob.end(), key.begin(), key.end());
    return blob;
}

ByteVector makeRsaPublicKeyBlob(const RsaPublicKey& key, const AlgorithmId&)
{
    ByteVector blob =
        header(0x02, RSA_KEY_ALGORITHM, RSA_MAGIC, static_cast<std::uint32_t>(key.modulus.size() * 8));
    putUint32(blob, static_cast<std::uint32_t>(key.exponent));
    blob.insert(blob.end(), key.modulus.begin(), key.modulus.end());
    return blob;
}

ByteVector publicKeyFromBlob(const ByteVector& blob)
{
    if (blob.size() < 18)
        badBlob();
    const std::size_t bytes = readUint32(blob, 12) / 8;
    // Offset 16 holds the SEQUENCE tag and 17 its one-byte length. Two OIDs of 9 encoded bytes
    // each give length 18, so the key starts at 36, and with 512 bits the blob needs at least 100
    // bytes.
    const std::size_t start = 18 + static_cast<std::size_t>(blob[17]);
    // The first test keeps the unsigned subtraction in the second from wrapping around.
    if (start > blob.size() || blob.size() - start < bytes)
        badBlob();
    return reverseHalves(ByteVector(blob.begin() + static_cast<std::ptrdiff_t>(start),
                                    blob.begin() + static_cast<std::ptrdiff_t>(start + bytes)));
}

RsaPublicKey rsaPublicKeyFromBlob(const ByteVector& blob)
{
    if (blob.size() < 20)
        badBlob();
    const std::size_t bytes = readUint32(blob, 12) / 8;
    if (blob.size() - 20 < bytes)
        badBlob();
    // The modulus keeps the blob's byte order, as it does in makeRsaPublicKeyBlob. A 2048-bit key
    // takes 256 bytes after the 20 bytes of header and exponent.
    RsaPublicKey key;
    key.exponent = readUint32(blob, 16);
    key.modulus.assign(blob.begin() + 20, blob.begin() + 20 + static_cast<std::ptrdiff_t>(bytes));
    return key;
}

} // namespace capi
