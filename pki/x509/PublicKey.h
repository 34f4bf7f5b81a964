#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"

struct RsaPublicKey {
    ByteVector modulus;  // content of a DER INTEGER, sign byte kept as the source had it
    std::uint64_t exponent = 0;

    // Big-endian bytes without leading zeros; empty for 0.
    ByteVector exponentData() const;
    bool empty() const { return modulus.empty() && exponent == 0; }
    // The same number is the same key: a DER INTEGER's sign byte and a PKCS#11 token's bare modulus
    // compare equal.
    bool operator==(const RsaPublicKey& other) const;
    bool operator!=(const RsaPublicKey& other) const { return !(*this == other); }
};

// A public key: GOST R 34.10 coordinates X then Y as one byte string, or an RSA key.
class PublicKey {
public:
    using Variant = std::variant<ByteVector, RsaPublicKey>;

    PublicKey() = default;
    PublicKey(ByteVector gostKey) : key_(std::move(gostKey)) {}  // NOLINT: a key converts implicitly
    PublicKey(RsaPublicKey rsaKey) : key_(std::move(rsaKey)) {}  // NOLINT
    PublicKey(Variant key) : key_(std::move(key)) {}             // NOLINT
    PublicKey(const PublicKey& other);
    PublicKey(PublicKey&&) = default;
    PublicKey& operator=(const PublicKey& other);
    PublicKey& operator=(PublicKey&&) = default;

    bool isGost() const { return key_.index() == 0; }
    bool isRsa() const { return key_.index() == 1; }
    ByteVector gostKey() const;
    RsaPublicKey rsaKey() const;
    operator ByteVector() const { return gostKey(); }
    operator RsaPublicKey() const { return rsaKey(); }
    bool empty() const;

    // The subjectPublicKey BIT STRING.
    ByteVector derEncoding() const;
    // A GOST key with each half byte-reversed (little-endian <-> big-endian coordinates).
    PublicKey reversePelmo2() const;

    bool operator==(const PublicKey& other) const { return key_ == other.key_; }
    bool operator!=(const PublicKey& other) const { return !(*this == other); }

private:
    Variant key_;
};

// Reverses the first n/2 bytes and, separately, the rest.
ByteVector reverseHalves(const ByteVector& bytes);

// A SubjectPublicKeyInfo: the algorithm with its GOST parameter sets, and the key.
struct SubjectKeyInfo {
    AlgorithmId algorithm;
    std::string paramSet;        // GOST R 34.10 parameter set; empty for RSA
    std::string digestParamSet;  // digest parameter set of a GOST key; empty for RSA
    PublicKey key;

    ByteVector derEncoding() const;
    ByteVector derEncodingAlgInfo() const;
};
