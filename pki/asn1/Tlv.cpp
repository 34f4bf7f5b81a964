#include "pki/asn1/Tlv.h"

#include "pki/asn1/Asn1Error.h"

namespace {
constexpr std::size_t MAX_LENGTH_OCTETS = 4;
constexpr std::size_t OFFSET_RANGE = 256;
}  // namespace

Tlv Tlv::parse(const std::uint8_t* data, std::size_t size, std::size_t& occupied)
{
    if (size < 2) throw Asn1DecodingError();
    const std::uint8_t tag = data[0];
    const std::uint8_t first = data[1];
    std::size_t header = 2;
    std::uint64_t length = 0;
    if (first >= 0x80) {
        const std::size_t count = first - 0x80u;
        if (count > MAX_LENGTH_OCTETS) throw Asn1DecodingError();
        // 0x80 (indefinite length) reads as an empty value; what follows is not looked at.
        if (size < header + count) throw Asn1DecodingError();
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[header + i];
        header += count;
    } else {
        length = first;
    }
    if (size - header < length) throw Asn1DecodingError();
    occupied = header + static_cast<std::size_t>(length);
    return Tlv(tag, ByteVector(data + header, data + occupied));
}

Tlv::Tlv(const ByteVector& bytes)
{
    std::size_t occupied = 0;
    *this = parse(bytes.data(), bytes.size(), occupied);
}

ByteVector Tlv::dataLength() const
{
    const std::uint64_t n = value_.size();
    if (n < 0x80) return {static_cast<std::uint8_t>(n)};
    std::size_t count = 1;
    while (count < MAX_LENGTH_OCTETS && (n >> (8 * count)) != 0) ++count;
    ByteVector octets{static_cast<std::uint8_t>(0x80 + count)};
    for (std::size_t i = count; i-- > 0;) octets.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    return octets;
}

ByteVector Tlv::data() const
{
    ByteVector out{tag_};
    const ByteVector length = dataLength();
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), value_.begin(), value_.end());
    return out;
}

ByteVector findTagValue(std::uint8_t tag, const ByteVector& data, std::uint8_t start)
{
    // Offsets wrap at 256 like the one-byte offsets of the card data; every offset is visited at
    // most once, so the walk ends even when it comes back to its start.
    std::size_t p = start;
    for (std::size_t step = 0; step < OFFSET_RANGE && p < data.size(); ++step) {
        const std::size_t lengthAt = (p + 1) % OFFSET_RANGE;
        if (lengthAt >= data.size()) break;
        const std::size_t length = data[lengthAt];
        const std::size_t valueAt = (p + 2) % OFFSET_RANGE;
        if (data[p] == tag) {
            if (length == 0 || valueAt + length > data.size()) return {};
            return ByteVector(data.begin() + valueAt, data.begin() + valueAt + length);
        }
        const std::size_t next = (p + 2 + length) % OFFSET_RANGE;
        if (next >= data.size()) break;
        p = next;
    }
    return {};
}
