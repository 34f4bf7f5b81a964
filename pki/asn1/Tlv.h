#pragma once

#include <cstddef>
#include <cstdint>

#include "pki/asn1/ByteVector.h"

// One BER/DER item with a one-byte identifier and a definite length.
class Tlv {
public:
    Tlv(std::uint8_t tag, ByteVector value) : tag_(tag), value_(std::move(value)) {}
    // Parses the item at the front of the bytes; whatever follows it is ignored.
    explicit Tlv(const ByteVector& bytes);
    Tlv(const Tlv&) = default;
    Tlv& operator=(const Tlv&) = default;

    std::uint8_t tag() const { return tag_; }
    ByteVector value() const { return value_; }
    const ByteVector& valueRef() const { return value_; }
    // Tag, length octets and value.
    ByteVector data() const;
    // The length octets, in the shortest definite form.
    virtual ByteVector dataLength() const;

    // Reads the item at the front of [data, data + size) and reports how many bytes it occupied
    // there (header as written plus value); raises Asn1DecodingError when it does not fit.
    static Tlv parse(const std::uint8_t* data, std::size_t size, std::size_t& occupied);

private:
    std::uint8_t tag_ = 0;
    ByteVector value_;
};

// The value of the first item with the tag in a run of [tag][1-byte length][value] items starting at
// the offset; empty when no item has the tag (smart-card response data).
ByteVector findTagValue(std::uint8_t tag, const ByteVector& data, std::uint8_t start);
