// DER form of object identifiers: the dotted text is parsed only here.
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text/Strings.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Der.h"
#include "pki/asn1/Tlv.h"

namespace {

constexpr std::uint32_t ARCS_PER_FIRST = 40;
constexpr std::uint32_t LAST_FIXED_FIRST_ARC = 1;
constexpr std::uint32_t MAX_FIRST_ARC = 2;

// Read like the standard string-to-int conversion (leading blanks, sign, stop at the first
// non-digit); a negative number wraps to its 32-bit two's complement.
std::uint32_t readArc(const std::string& part)
{
    try {
        return static_cast<std::uint32_t>(std::stoi(part));
    } catch (const std::logic_error&) {
        throw Asn1DecodingError();
    }
}

void appendBase128(ByteVector& out, std::uint32_t value)
{
    std::uint8_t groups[5];
    std::size_t count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count-- > 0) out.push_back(static_cast<std::uint8_t>(groups[count] | (count ? 0x80 : 0x00)));
}

}  // namespace

namespace der {

ByteVector encode(const ObjectIdentifier& oid)
{
    if (oid.empty()) return {};
    std::vector<std::uint32_t> arcs;
    // Empty and white-space parts are skipped, so "1..2.3." gives 1, 2, 3.
    for (const std::string& part : qs::splitVector(oid.toString(), '.', false, false)) arcs.push_back(readArc(part));
    if (arcs.size() < 2 || arcs[0] > MAX_FIRST_ARC) throw Asn1DecodingError();
    if (arcs[0] <= LAST_FIXED_FIRST_ARC && arcs[1] >= ARCS_PER_FIRST) throw Asn1DecodingError();
    const std::uint64_t first = std::uint64_t{arcs[0]} * ARCS_PER_FIRST + arcs[1];
    if (first > std::numeric_limits<std::uint32_t>::max()) throw Asn1DecodingError();

    ByteVector content;
    appendBase128(content, static_cast<std::uint32_t>(first));
    for (std::size_t i = 2; i < arcs.size(); ++i) appendBase128(content, arcs[i]);
    return Tlv(TAG_OBJECT_IDENTIFIER, content).data();
}

ObjectIdentifier getObjectIdentifier(const ByteVector& item)
{
    const Tlv tlv(item);
    if (tlv.tag() != TAG_OBJECT_IDENTIFIER) throw Asn1DecodingError();
    const ByteVector& content = tlv.valueRef();
    if (content.empty()) return ObjectIdentifier("0.0");

    std::string text;
    std::uint32_t value = 0;
    bool first = true;
    bool open = false;
    for (const std::uint8_t byte : content) {
        // A subidentifier that does not fit 32 bits is refused rather than cut.
        if (value > (std::numeric_limits<std::uint32_t>::max() >> 7)) throw Asn1DecodingError();
        value = (value << 7) | (byte & 0x7Fu);
        open = (byte & 0x80) != 0;
        if (open) continue;
        if (first) {
            const std::uint32_t top = value < ARCS_PER_FIRST ? 0 : value < 2 * ARCS_PER_FIRST ? 1 : 2;
            text = std::to_string(top) + "." + std::to_string(value - top * ARCS_PER_FIRST);
            first = false;
        } else {
            text += "." + std::to_string(value);
        }
        value = 0;
    }
    if (open) throw Asn1DecodingError();
    return ObjectIdentifier(text);
}

}  // namespace der
