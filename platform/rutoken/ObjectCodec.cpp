/*
 * Turns attribute maps into a flat byte string and back, and dotted object identifiers into DER.
 * encodeObject and decodeObject share one record layout through put and take, so a change to a
 * field width has to be made in both.
 */
#include "platform/rutoken/ObjectCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace rtstandin
{

namespace
{

void put(Bytes& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The caller checks that width bytes are there; decodeObject does so with its test for a 12-byte
// header.
std::uint64_t take(const Bytes& in, std::size_t at, int width)
{
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | in[at + static_cast<std::size_t>(i)];
    return value;
}

} // namespace

Bytes encodeObject(const Attributes& attributes)
{
    Bytes out;
    for (const auto& [type, value] : attributes) {
        put(out, type, 8);
        put(out, value.size(), 4);
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

std::optional<Attributes> decodeObject(const Bytes& bytes)
{
    Attributes attributes;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12)
            return std::nullopt;
        const CK_ATTRIBUTE_TYPE type = take(bytes, at, 8);
        const std::size_t length = take(bytes, at + 8, 4);
        at += 12;
        // Compares with what is left instead of adding length to at, so a large length cannot wrap
        // around.
        if (bytes.size() - at < length)
            return std::nullopt;
        attributes[type] = Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
        at += length;
    }
    return attributes;
}

// Expects digits and dots; fewer than two arcs give an empty result. "1.2.643" becomes 06 03 2A 85
// 03: 1*40+2 is 2A, and 643 is 5*128+3.
Bytes derOid(const char* dotted)
{
    std::vector<unsigned long> arcs;
    for (const char* at = dotted; *at != '\0';) {
        char* end = nullptr;
        arcs.push_back(std::strtoul(at, &end, 10));
        at = *end == '.' ? end + 1 : end;
    }
    Bytes body;
    if (arcs.size() < 2)
        return body;
    body.push_back(static_cast<unsigned char>(arcs[0] * 40 + arcs[1]));
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        Bytes arc{static_cast<unsigned char>(arcs[i] & 0x7F)};
        // Higher groups of seven bits go in front with the top bit set, which marks that more
        // bytes follow.
        for (unsigned long rest = arcs[i] >> 7; rest != 0; rest >>= 7)
            arc.insert(arc.begin(), static_cast<unsigned char>(0x80 | (rest & 0x7F)));
        body.insert(body.end(), arc.begin(), arc.end());
    }
    Bytes der{0x06, static_cast<unsigned char>(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

} // namespace rtstandin
