#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pki/asn1/ByteVector.h"
#include "pki/asn1/ObjectIdentifier.h"

// The universal tag of a string type written by der::encodeString (0x0C UTF8String, 0x13
// PrintableString, 0x16 IA5String, ...).
using Asn1Tag = std::uint8_t;

namespace der {

// Identifier octets of the types the ASN.1 layer reads and writes.
inline constexpr Asn1Tag TAG_BOOLEAN = 0x01;
inline constexpr Asn1Tag TAG_INTEGER = 0x02;
inline constexpr Asn1Tag TAG_BIT_STRING = 0x03;
inline constexpr Asn1Tag TAG_OCTET_STRING = 0x04;
inline constexpr Asn1Tag TAG_NULL = 0x05;
inline constexpr Asn1Tag TAG_OBJECT_IDENTIFIER = 0x06;
inline constexpr Asn1Tag TAG_UTF8_STRING = 0x0C;
inline constexpr Asn1Tag TAG_NUMERIC_STRING = 0x12;
inline constexpr Asn1Tag TAG_PRINTABLE_STRING = 0x13;
inline constexpr Asn1Tag TAG_IA5_STRING = 0x16;
inline constexpr Asn1Tag TAG_BMP_STRING = 0x1E;
inline constexpr Asn1Tag TAG_SEQUENCE = 0x30;
inline constexpr Asn1Tag TAG_SET = 0x31;
inline constexpr Asn1Tag TAG_CONTEXT_0_PRIMITIVE = 0x80;  // [0]
inline constexpr Asn1Tag TAG_CONTEXT_0 = 0xA0;            // [0] constructed

using ItemList = std::vector<ByteVector>;
// Items of a SET: byte-wise ascending, each distinct encoding once.
using ItemSet = std::set<ByteVector>;

struct Boolean {
    bool value;
};

// Encoders: each returns one complete DER item.
ByteVector encode();                          // NULL
ByteVector encode(Boolean value);             // BOOLEAN
ByteVector encode(std::uint64_t value);       // INTEGER, non-negative
ByteVector encode(const ObjectIdentifier& oid);  // OBJECT IDENTIFIER; empty identifier: no bytes
ByteVector encode(std::string_view text);     // UTF8String
ByteVector encode(const char* text);          // UTF8String (keeps literals away from the bool overloads)
ByteVector encode(const ByteVector& bytes);   // OCTET STRING
ByteVector encode(const ByteVector& bytes, std::uint8_t unusedBits);  // BIT STRING
ByteVector encode(const ItemList& items);     // SEQUENCE
ByteVector encode(const ItemSet& items);      // SET
ByteVector encodeBinaryInt(const ByteVector& content);
ByteVector encodeString(Asn1Tag tag, std::string_view text);
// Re-tag an item in place as [0] constructed (A0) or [0] primitive (80).
ByteVector encodeExplicit(const ByteVector& item);
ByteVector encodeImplicit(const ByteVector& item);

// Decoders: each takes one complete item (bytes after it are ignored) and checks its tag.
ByteVector getBinaryInt(const ByteVector& item);
ByteVector getOctetString(const ByteVector& item);
ByteVector getBitString(const ByteVector& item);
ObjectIdentifier getObjectIdentifier(const ByteVector& item);
ItemList readVector(const ByteVector& bytes, bool allowEmpty = false);
ItemList getSequense(const ByteVector& item, bool allowEmpty = false);
ItemSet getSet(const ByteVector& item);
// The content as UTF-8: BMPString from UTF-16, other content kept when it is UTF-8, else taken as
// Windows-1251.
std::string parseString(const ByteVector& item);

}  // namespace der

namespace conv {
ByteVector int_to_binary(std::uint64_t value);
std::uint64_t binary_to_int(const ByteVector& bytes);
ByteVector bool_to_binary(bool value);
}  // namespace conv

ByteVector deleteLeadingZeros(const ByteVector& bytes);
