/*
 * Writes and parses public-key blobs: a 16-byte header, then either GOST parameters and point or
 * an RSA exponent and modulus. Both writers share header(), and both parsers go through
 * publicKeyBlobAlgorithm() first, which checks the size and type that their later reads at fixed
 * offsets depend on. Sizes claimed in the header must match the blob exactly, so trailing bytes
 * are refused.
 */
#include "platform/csp/core/KeyBlobs.h"

#include "platform/csp/core/CspError.h"

namespace csp
{

namespace
{

constexpr std::size_t HEADER_SIZE = 16;

// Least significant byte first, whatever the machine's order: 0x01020304 becomes 04 03 02 01.
// wordAt() reads the same order back.
void putWord(der::Bytes& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t wordAt(der::View blob, std::size_t offset)
{
    if (blob.size() < offset + 4)
        throw CspError(NTE_BAD_DATA);
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | blob[offset + static_cast<std::size_t>(i)];
    return value;
}

// Four single bytes, then three words at offsets 4, 8 and 12, which add up to HEADER_SIZE.
der::Bytes header(std::uint8_t version, ALG_ID algorithm, std::uint32_t magic, std::uint32_t bits)
{
    der::Bytes out{PUBLICKEYBLOB, version, 0, 0};
    putWord(out, algorithm);
    putWord(out, magic);
    putWord(out, bits);
    return out;
}

} // namespace

der::Bytes gostPublicKeyBlob(const GostPublicKey& key)
{
    // The length field counts bits of the whole point, both coordinates: 64 bytes give 512.
    der::Bytes blob = header(GOST_BLOB_VERSION, key.algorithm->keyAlgorithm, GOST_PUBLICKEY_MAGIC,
                             static_cast<std::uint32_t>(key.point.size() * 8));
    const der::Bytes parameters = der::sequence({der::objectId(key.paramSet), der::objectId(key.digestParamSet)});
    blob.insert(blob.end(), parameters.begin(), parameters.end());
    blob.insert(blob.end(), key.point.begin(), key.point.end());
    return blob;
}

der::Bytes rsaPublicKeyBlob(const RsaPublicKey& key)
{
    der::Bytes blob =
        header(CUR_BLOB_VERSION, CALG_RSA_KEYX, RSA_PUBLICKEY_MAGIC, static_cast<std::uint32_t>(key.modulus.size() * 8));
    putWord(blob, key.exponent);
    blob.insert(blob.end(), key.modulus.begin(), key.modulus.end());
    return blob;
}

ALG_ID publicKeyBlobAlgorithm(der::View blob)
{
    if (blob.size() < HEADER_SIZE || blob[0] != PUBLICKEYBLOB || blob[2] != 0 || blob[3] != 0)
        throw CspError(NTE_BAD_TYPE);
    return wordAt(blob, 4);
}

GostPublicKey parseGostPublicKeyBlob(der::View blob)
{
    GostPublicKey key;
    key.algorithm = gostAlgorithmById(publicKeyBlobAlgorithm(blob));
    if (key.algorithm == nullptr || blob[1] != GOST_BLOB_VERSION || wordAt(blob, 8) != GOST_PUBLICKEY_MAGIC)
        throw CspError(NTE_BAD_DATA);
    const std::size_t bytes = wordAt(blob, 12) / 8;
    der::View rest = blob.subspan(HEADER_SIZE);
    // The parameters have no length field in the header, so their own DER header tells where they
    // end and the point begins.
    const std::size_t parametersSize = der::elementLength(rest);
    // This must come before the slicing below, which needs parametersSize to lie within rest.
    if (bytes != 2 * key.algorithm->coordinateSize || rest.size() != parametersSize + bytes)
        throw CspError(NTE_BAD_DATA);
    der::Reader parameters(der::Reader(rest.first(parametersSize)).expect(der::SEQUENCE));
    key.paramSet = der::objectIdText(parameters.expect(der::OBJECT));
    key.digestParamSet =
        parameters.atEnd() ? key.algorithm->digestOid : der::objectIdText(parameters.expect(der::OBJECT));
    const der::View point = rest.subspan(parametersSize);
    key.point.assign(point.begin(), point.end());
    return key;
}

RsaPublicKey parseRsaPublicKeyBlob(der::View blob)
{
    if (publicKeyBlobAlgorithm(blob) != CALG_RSA_KEYX || blob[1] != CUR_BLOB_VERSION ||
        wordAt(blob, 8) != RSA_PUBLICKEY_MAGIC)
        throw CspError(NTE_BAD_DATA);
    const std::size_t bytes = wordAt(blob, 12) / 8;
    RsaPublicKey key;
    // The exponent follows the header at offset 16, and wordAt() throws if the blob ends before
    // offset 20, where the modulus starts.
    key.exponent = wordAt(blob, 16);
    if (bytes == 0 || blob.size() != 20 + bytes)
        throw CspError(NTE_BAD_DATA);
    key.modulus.assign(blob.begin() + 20, blob.end());
    return key;
}

} // namespace csp
