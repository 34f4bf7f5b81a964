#include "pki/asn1/Der.h"

#include <stdexcept>

#include "base/text/Encoding.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Tlv.h"

namespace {

constexpr std::uint8_t MAX_UNUSED_BITS = 7;

ByteVector valueWithTag(const ByteVector& item, std::uint8_t tag)
{
    Tlv tlv(item);
    if (tlv.tag() != tag) throw Asn1DecodingError();
    return tlv.value();
}

ByteVector retag(const ByteVector& item, std::uint8_t tag)
{
    ByteVector out = item;
    if (!out.empty()) out[0] = tag;
    return out;
}

}  // namespace

namespace der {

ByteVector encode() { return {TAG_NULL, 0x00}; }

ByteVector encode(Boolean value) { return Tlv(TAG_BOOLEAN, conv::bool_to_binary(value.value)).data(); }

ByteVector encode(std::uint64_t value)
{
    ByteVector content = conv::int_to_binary(value);
    if (content.front() & 0x80) content.insert(content.begin(), 0x00);
    return Tlv(TAG_INTEGER, content).data();
}

ByteVector encode(std::string_view text) { return encodeString(TAG_UTF8_STRING, text); }

ByteVector encode(const char* text) { return encode(std::string_view(text)); }

ByteVector encode(const ByteVector& bytes) { return Tlv(TAG_OCTET_STRING, bytes).data(); }

ByteVector encode(const ByteVector& bytes, std::uint8_t unusedBits)
{
    if (unusedBits > MAX_UNUSED_BITS) throw std::invalid_argument("incorrect unused bits count");
    ByteVector content{unusedBits};
    content.insert(content.end(), bytes.begin(), bytes.end());
    return Tlv(TAG_BIT_STRING, content).data();
}

ByteVector encode(const ItemList& items)
{
    ByteVector content;
    for (const ByteVector& item : items) content.insert(content.end(), item.begin(), item.end());
    return Tlv(TAG_SEQUENCE, content).data();
}

ByteVector encode(const ItemSet& items)
{
    ByteVector content;
    for (const ByteVector& item : items) content.insert(content.end(), item.begin(), item.end());
    return Tlv(TAG_SET, content).data();
}

ByteVector encodeBinaryInt(const ByteVector& content) { return Tlv(TAG_INTEGER, content).data(); }

ByteVector encodeString(Asn1Tag tag, std::string_view text)
{
    return Tlv(tag, ByteVector(text.begin(), text.end())).data();
}

ByteVector encodeExplicit(const ByteVector& item) { return retag(item, TAG_CONTEXT_0); }

ByteVector encodeImplicit(const ByteVector& item) { return retag(item, TAG_CONTEXT_0_PRIMITIVE); }

ByteVector getBinaryInt(const ByteVector& item) { return valueWithTag(item, TAG_INTEGER); }

ByteVector getOctetString(const ByteVector& item) { return valueWithTag(item, TAG_OCTET_STRING); }

ByteVector getBitString(const ByteVector& item)
{
    const ByteVector content = valueWithTag(item, TAG_BIT_STRING);
    if (content.empty()) throw Asn1DecodingError();
    const std::uint8_t unused = content.front();
    if (unused > MAX_UNUSED_BITS || (unused != 0 && content.size() == 1)) throw Asn1DecodingError();
    return ByteVector(content.begin() + 1, content.end());
}

ItemList readVector(const ByteVector& bytes, bool allowEmpty)
{
    if (bytes.empty()) {
        if (allowEmpty) return {};
        throw Asn1DecodingError();
    }
    // Each step moves past the bytes the item occupied (at least two), so the walk always ends.
    ItemList items;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        std::size_t occupied = 0;
        const Tlv tlv = Tlv::parse(bytes.data() + offset, bytes.size() - offset, occupied);
        items.push_back(tlv.data());
        offset += occupied;
    }
    return items;
}

ItemList getSequense(const ByteVector& item, bool allowEmpty)
{
    return readVector(valueWithTag(item, TAG_SEQUENCE), allowEmpty);
}

ItemSet getSet(const ByteVector& item)
{
    const ItemList items = readVector(valueWithTag(item, TAG_SET), false);
    return ItemSet(items.begin(), items.end());
}

std::string parseString(const ByteVector& item)
{
    const Tlv tlv(item);
    const ByteVector& content = tlv.valueRef();
    if (tlv.tag() == TAG_BMP_STRING) {
        std::wstring units;
        for (std::size_t i = 0; i + 1 < content.size(); i += 2)
            units.push_back(static_cast<wchar_t>((content[i] << 8) | content[i + 1]));
        return encoding::utf16_to_utf8(units);
    }
    std::string text(content.begin(), content.end());
    if (encoding::isValidUTF8(text)) return text;
    return encoding::cp1251_to_utf8(text);
}

}  // namespace der

namespace conv {

ByteVector int_to_binary(std::uint64_t value)
{
    ByteVector out;
    for (int shift = 56; shift >= 0; shift -= 8) {
        const auto byte = static_cast<std::uint8_t>(value >> shift);
        if (out.empty() && byte == 0 && shift != 0) continue;
        out.push_back(byte);
    }
    return out;
}

std::uint64_t binary_to_int(const ByteVector& bytes)
{
    const std::size_t count = bytes.size() < 8 ? bytes.size() : 8;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

ByteVector bool_to_binary(bool value) { return {static_cast<std::uint8_t>(value ? 0xFF : 0x00)}; }

}  // namespace conv

ByteVector deleteLeadingZeros(const ByteVector& bytes)
{
    std::size_t first = 0;
    while (first + 1 < bytes.size() && bytes[first] == 0) ++first;
    return ByteVector(bytes.begin() + first, bytes.end());
}
