/*
 * Converts key documents between XML text and the packed bytes kept on the card. Both directions
 * run the same tag test and answer a refusal with an empty result, so callers see one value for
 * damaged and for absent text.
 */
#include "devices/pelmo2key/KeysInfoPacking.h"

#include "base/archive/Gzip.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace keysinfo
{

namespace
{

constexpr std::array<std::uint8_t, 10> HEADER{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

} // namespace

ByteVector packData(const std::string& text)
{
    if (text.empty() || !checkXmlIntegrity(text))
        return {};
    ByteVector packed = gzip::deflateBuffer(ByteVector(text.begin(), text.end()));
    if (packed.size() < HEADER.size())
        return {};
    // unpackData compares all ten bytes, so the header made by deflateBuffer is replaced by the
    // fixed one; the gzip checksum covers the text alone and stays valid.
    std::copy(HEADER.begin(), HEADER.end(), packed.begin());
    return packed;
}

std::string unpackData(const ByteVector& data)
{
    if (data.size() < HEADER.size() || !std::equal(HEADER.begin(), HEADER.end(), data.begin()))
        return {};
    ByteVector inflated;
    try {
        inflated = gzip::inflateBuffer(data);
    } catch (const std::runtime_error&) {
        return {}; // a copy cut short by an interrupted write must not hide the main document
    }
    std::string text(inflated.begin(), inflated.end());
    if (!checkXmlIntegrity(text))
        return {};
    text.push_back('\0');
    return text;
}

bool checkXmlIntegrity(const std::string& text)
{
    char last = 0;
    std::uint16_t depth = 0;
    // A start tag adds one to the depth, an end tag takes one off and an empty-element tag leaves
    // it, so a parent with one empty child goes 1, 1, 0. An XML declaration counts as a start tag
    // and leaves the depth at 1, which fails.
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '<':
            if (last != 0 && last != '>')
                return false;
            last = '<';
            break;
        case '/':
            if (last != '<')
                return false;
            if (i > 0 && text[i - 1] == '<')
                --depth;
            else if (i + 1 >= text.size() || text[i + 1] != '>')
                return false;
            last = '/';
            break;
        case '>':
            if (last == '<')
                ++depth;
            else if (last == '>')
                return false;
            last = '>';
            break;
        default:
            break;
        }
    }
    return last == '>' && depth == 0;
}

} // namespace keysinfo
