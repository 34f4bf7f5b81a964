#include "vaviravozor/update/RsaSignature.h"

#include "crypto/sha/Sha.h"
#include "pki/algorithms/AlgorithmId.h"
#include "pki/cms/Pkcs7.h"
#include "pki/x509/X509.h"

#include <mbedtls/bignum.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

namespace update
{
namespace
{

// DigestInfo SEQUENCE {SEQUENCE {OID sha256, NULL}, OCTET STRING (32 bytes)} up to the digest.
constexpr std::uint8_t SHA256_DIGEST_INFO_PREFIX[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                      0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                      0x01, 0x05, 0x00, 0x04, 0x20};
constexpr std::size_t MIN_MODULUS_BYTES = 16;
constexpr std::size_t MAX_MODULUS_BYTES = 512;

class Mpi
{
  public:
    Mpi() { mbedtls_mpi_init(&value_); }
    ~Mpi() { mbedtls_mpi_free(&value_); }
    Mpi(const Mpi&) = delete;
    Mpi& operator=(const Mpi&) = delete;
    mbedtls_mpi* get() { return &value_; }

  private:
    mbedtls_mpi value_;
};

void check(int mbedtlsResult)
{
    if (mbedtlsResult != 0)
        throw std::runtime_error("big-number arithmetic failed");
}

struct RsaKey {
    Bytes modulus;
    std::int32_t exponent = 0;
};

RsaKey pinnedKey(const Bytes& certificate)
{
    const RsaPublicKey key = X509(certificate).publicKey(ENDIAN_0).rsaKey();
    RsaKey result;
    const auto first =
        std::find_if(key.modulus.begin(), key.modulus.end(), [](std::uint8_t b) { return b != 0; });
    result.modulus.assign(first, key.modulus.end());
    const auto& n = result.modulus;
    if (n.size() < MIN_MODULUS_BYTES || n.size() > MAX_MODULUS_BYTES || (n.front() & 0x80) == 0 ||
        (n.back() & 1) == 0)
        throw std::invalid_argument("invalid argument: modulus");
    // Read as a signed 32-bit value: anything larger or below 3 is refused.
    if (key.exponent < 3 ||
        key.exponent > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::invalid_argument("invalid argument: publicExponent");
    result.exponent = static_cast<std::int32_t>(key.exponent);
    return result;
}

// signature ^ e mod n, big-endian in the modulus's length.
Bytes encodedMessage(const RsaKey& key, const Bytes& signature)
{
    if (signature.size() != key.modulus.size() ||
        !std::lexicographical_compare(signature.begin(), signature.end(), key.modulus.begin(),
                                      key.modulus.end()))
        throw std::invalid_argument("Invalid signature");
    Mpi n, e, s, m;
    check(mbedtls_mpi_read_binary(n.get(), key.modulus.data(), key.modulus.size()));
    check(mbedtls_mpi_lset(e.get(), key.exponent));
    check(mbedtls_mpi_read_binary(s.get(), signature.data(), signature.size()));
    check(mbedtls_mpi_exp_mod(m.get(), s.get(), e.get(), n.get(), nullptr));
    Bytes message(key.modulus.size());
    check(mbedtls_mpi_write_binary(m.get(), message.data(), message.size()));
    return message;
}

// 00 01 FF .. FF 00 DigestInfo(SHA-256, digest)
bool isPkcs1Sha256(const Bytes& message, const Bytes& digest)
{
    if (message.size() < 2 || message[0] != 0x00 || message[1] != 0x01)
        return false;
    std::size_t at = 2;
    while (at < message.size() && message[at] == 0xFF)
        ++at;
    if (at == message.size() || message[at] != 0x00)
        return false;
    Bytes expected(std::begin(SHA256_DIGEST_INFO_PREFIX), std::end(SHA256_DIGEST_INFO_PREFIX));
    expected.insert(expected.end(), digest.begin(), digest.end());
    return std::equal(message.begin() + static_cast<std::ptrdiff_t>(at) + 1, message.end(), expected.begin(),
                      expected.end());
}

bool verifySigner(const Bytes& certificate, const Bytes& data, const SignerInfo& signer)
{
    if (!(signer.signAlgorithmId() == RSA_ENCRYPTION) || !(signer.digestAlgorithmId() == SHA256))
        return false;
    if (signer.attributes().empty() || signer.digest() != sha256(data))
        return false;
    const RsaKey key = pinnedKey(certificate);
    const Bytes message = encodedMessage(key, signer.signature(pkcs7::STANDARD));
    return isPkcs1Sha256(message, sha256(signer.attributes().derEncoding()));
}

} // namespace

bool verifyRsaSign(const Bytes& certificate, const Bytes& data, const Bytes& signature)
{
    try {
        const Pkcs7 container(signature, pkcs7::STANDARD);
        const auto signers = container.signerInfos();
        return !signers.empty() && verifySigner(certificate, data, signers.front());
    } catch (...) {
        return false;
    }
}

Bytes verifyRsaSign(const Bytes& certificate, const Bytes& signature)
{
    try {
        const Pkcs7 container(signature, pkcs7::STANDARD);
        const Bytes content = container.content();
        const auto signers = container.signerInfos();
        if (!signers.empty() && verifySigner(certificate, content, signers.front()))
            return content;
    } catch (...) {
    }
    return {};
}

} // namespace update
