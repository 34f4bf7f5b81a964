#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Hexadecimal text: written in upper case without separators, read in either case. A text of odd length
// or with a character that is not a hex digit throws std::invalid_argument with the catalogue text
// "QS-0005" in the current language.
namespace conv
{

std::string bytes_to_hex(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> hex_to_bytes(std::string_view text);

// The n (1..8) lowest bytes of value, most significant first. Without keepZeros leading zero bytes are
// skipped and the first non-zero byte drops its zero high nibble: (0x0102, 2, false) -> "102".
std::string int_to_hex(std::uint64_t value, unsigned byteCount, bool keepZeros);
std::string int8_to_hex(std::uint8_t value);
std::string int16_to_hex(std::uint16_t value);
std::string int32_to_hex(std::uint32_t value);
std::string int64_to_hex(std::uint64_t value);

// Classic hex dump, 16 bytes a line: offset, lower-case byte columns, printable text column.
std::string binaryRepr(std::span<const std::uint8_t> bytes);

} // namespace conv

namespace hex_detail
{

// Writes two upper-case digits per input byte to out.
void encode(const std::uint8_t* in, std::size_t count, char* out);
// Decodes count characters (even) into count / 2 bytes; throws the decoding error on a bad digit.
void decode(const char* in, std::size_t count, std::uint8_t* out);
[[noreturn]] void throwNotHex();

} // namespace hex_detail
