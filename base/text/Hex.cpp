#include "base/text/Hex.h"

#include "base/l10n/BaseTexts.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace hex_detail
{
namespace
{

constexpr char UPPER_DIGITS[] = "0123456789ABCDEF";
constexpr char LOWER_DIGITS[] = "0123456789abcdef";

// Each character's value as a hexadecimal digit, or -1. A table instead of comparisons: with
// random data the comparisons' branches are mispredicted about every other character, and a
// document to sign may be megabytes of hexadecimal text.
constexpr auto NIBBLES = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int digit = 0; digit < 10; ++digit)
        table['0' + digit] = static_cast<std::int8_t>(digit);
    for (int digit = 0; digit < 6; ++digit) {
        table['a' + digit] = static_cast<std::int8_t>(10 + digit);
        table['A' + digit] = static_cast<std::int8_t>(10 + digit);
    }
    return table;
}();

int nibble(char c)
{
    return NIBBLES[static_cast<unsigned char>(c)];
}

} // namespace

void throwNotHex()
{
    throw std::invalid_argument(qs::localization().message("QS-0005"));
}

void encode(const std::uint8_t* in, std::size_t count, char* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = UPPER_DIGITS[in[i] >> 4];
        out[2 * i + 1] = UPPER_DIGITS[in[i] & 0x0F];
    }
}

void decode(const char* in, std::size_t count, std::uint8_t* out)
{
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        const int high = nibble(in[i]);
        const int low = nibble(in[i + 1]);
        if ((high | low) < 0)
            throwNotHex();
        out[i / 2] = static_cast<std::uint8_t>((high << 4) | low);
    }
}

} // namespace hex_detail

namespace conv
{

std::string bytes_to_hex(std::span<const std::uint8_t> bytes)
{
    std::string text(bytes.size() * 2, '0');
    hex_detail::encode(bytes.data(), bytes.size(), text.data());
    return text;
}

std::vector<std::uint8_t> hex_to_bytes(std::string_view text)
{
    if (text.size() % 2 != 0)
        hex_detail::throwNotHex();
    std::vector<std::uint8_t> bytes(text.size() / 2);
    hex_detail::decode(text.data(), text.size(), bytes.data());
    return bytes;
}

std::string int_to_hex(std::uint64_t value, unsigned byteCount, bool keepZeros)
{
    std::string text;
    bool started = keepZeros;
    for (unsigned i = byteCount; i-- > 0;) {
        const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
        std::string digits = bytes_to_hex(std::span<const std::uint8_t>(&byte, 1));
        if (!started) {
            if (byte == 0)
                continue;
            started = true;
            if (byte < 0x10)
                digits.erase(0, 1);
        }
        text += digits;
    }
    return text;
}

std::string int8_to_hex(std::uint8_t value)
{
    return int_to_hex(value, 1, true);
}

std::string int16_to_hex(std::uint16_t value)
{
    return int_to_hex(value, 2, true);
}

std::string int32_to_hex(std::uint32_t value)
{
    return int_to_hex(value, 4, true);
}

std::string int64_to_hex(std::uint64_t value)
{
    return int_to_hex(value, 8, true);
}

std::string binaryRepr(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t LINE = 16;
    std::string dump;
    for (std::size_t offset = 0; offset < bytes.size(); offset += LINE) {
        const auto line = bytes.subspan(offset, std::min(LINE, bytes.size() - offset));
        if (offset > 0)
            dump += '\n';
        dump += int_to_hex(offset, 4, true);
        dump += ":  ";
        std::string textColumn;
        for (std::size_t j = 0; j < line.size(); ++j) {
            if (j > 0)
                dump += (j == 8) ? " - " : " ";
            dump += hex_detail::LOWER_DIGITS[line[j] >> 4];
            dump += hex_detail::LOWER_DIGITS[line[j] & 0x0F];
            textColumn += (line[j] >= 0x20 && line[j] <= 0x7F) ? static_cast<char>(line[j]) : '.';
        }
        // Pads a short last line so that its text column lines up with those of full lines.
        const std::size_t n = line.size();
        dump.append(50 - 3 * n + (n <= 8 ? 2 : 0), ' ');
        dump += textColumn;
    }
    return dump;
}

} // namespace conv
