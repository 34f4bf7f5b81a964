#pragma once

#include "pki/asn1/ByteVector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The container a PKCS#11 token keeps beside each key the system manages: a 64-byte header ("pemf",
// the key password's allowed and failed tries, its hash, a crypto-type index, reserved bytes) followed
// by the key-info record. It only reads and writes the fields; the token layer decides what they mean.
class MetaInfoContainer
{
  public:
    static constexpr std::array<std::uint8_t, 4> MAGIC{'p', 'e', 'm', 'f'};
    static constexpr std::size_t MAX_TRIES_OFFSET = MAGIC.size();
    static constexpr std::size_t FAILED_TRIES_OFFSET = MAX_TRIES_OFFSET + 1;
    static constexpr std::size_t KEYPASS_HASH_OFFSET = FAILED_TRIES_OFFSET + 1;
    static constexpr std::size_t KEYPASS_HASH_SIZE = 32;
    static constexpr std::size_t CRYPTO_TYPE_OFFSET = KEYPASS_HASH_OFFSET + KEYPASS_HASH_SIZE;
    static constexpr std::size_t HEADER_SIZE = 64;

    // The crypto types the index byte names, in index order.
    static const std::vector<std::string>& supportedCryptoTypes();

    MetaInfoContainer();
    // Bytes of at least 64 that start with MAGIC are taken whole; anything else raises AccessDenied, or
    // gives a fresh container when allowForeign is set.
    MetaInfoContainer(const ByteVector& bytes, bool allowForeign);
    // The same from Base64 text (std::invalid_argument when it does not decode).
    MetaInfoContainer(std::string_view base64, bool allowForeign);

    ByteVector data() const { return bytes_; }
    // The whole container as standard Base64 with padding.
    ByteVector base64() const;
    ByteVector payload() const;
    void setPayload(const ByteVector& payload);

    std::uint8_t maxTries() const { return bytes_[MAX_TRIES_OFFSET]; }
    void setMaxTries(std::uint8_t tries) { bytes_[MAX_TRIES_OFFSET] = tries; }
    std::uint8_t failedTries() const { return bytes_[FAILED_TRIES_OFFSET]; }
    void setFailedTries(std::uint8_t tries) { bytes_[FAILED_TRIES_OFFSET] = tries; }
    bool hasPass() const { return maxTries() != 0; }

    ByteVector passHash() const;
    // std::invalid_argument unless exactly 32 bytes; the container is then unchanged.
    void setPassHash(const ByteVector& hash);

    // UnknownCryptoType for an index outside the list.
    std::string cryptoType() const;
    // UnsupportedCryptoType for a type outside the list; the container is then unchanged.
    void setCryptoType(std::string_view cryptoType);

  private:
    ByteVector bytes_;
};
