#include "base/json/Base64.h"

#include "base/l10n/BaseTexts.h"

#include <array>
#include <stdexcept>

namespace
{

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char BASE64_URL_SAFE_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::int32_t END_OF_DATA = -1;
constexpr std::int32_t SKIP = -2;

using DecodeTable = std::array<std::int32_t, 256>;

constexpr DecodeTable makeDecodeTable(const char* alphabet)
{
    DecodeTable table{};
    for (auto& entry : table)
        entry = END_OF_DATA;
    table['\n'] = SKIP;
    table['\r'] = SKIP;
    for (std::int32_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

constexpr DecodeTable DECODE64_TABLE = makeDecodeTable(BASE64_ALPHABET);
constexpr DecodeTable DECODE64_URL_SAFE_TABLE = makeDecodeTable(BASE64_URL_SAFE_ALPHABET);

std::string encodeBase64(const std::uint8_t* data, std::size_t length, const char* alphabet)
{
    std::string text;
    text.reserve(4 * ((length + 2) / 3));
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < length; ++i) {
        accumulator = (accumulator << 8) | data[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            text.push_back(alphabet[(accumulator >> bits) & 0x3F]);
        }
        accumulator &= (1u << bits) - 1;
    }
    if (bits > 0)
        text.push_back(alphabet[(accumulator << (6 - bits)) & 0x3F]);
    while (text.size() % 4 != 0)
        text.push_back('=');
    return text;
}

[[noreturn]] void throwNotBase64()
{
    throw std::invalid_argument(qs::localization().message("QS-0001"));
}

std::vector<std::uint8_t> decodeBase64(std::string_view text, const DecodeTable& table)
{
    text = text.substr(0, text.find('\0'));

    std::vector<std::uint8_t> values;
    values.reserve(text.size());
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
        const std::int32_t entry = table[static_cast<unsigned char>(text[end])];
        if (entry == SKIP)
            continue;
        if (entry == END_OF_DATA)
            break;
        values.push_back(static_cast<std::uint8_t>(entry));
    }

    std::vector<std::uint8_t> bytes;
    bytes.reserve(values.size() * 3 / 4);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::uint8_t value : values) {
        accumulator = (accumulator << 6) | value;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            accumulator &= (1u << bits) - 1;
        }
    }
    if (bits == 6 || accumulator != 0)
        throwNotBase64();

    std::size_t padding = 0;
    for (std::size_t i = end; i < text.size(); ++i) {
        if (text[i] != '=')
            throwNotBase64();
        ++padding;
    }
    if (padding > 3 || (values.size() + padding) % 4 != 0)
        throwNotBase64();
    return bytes;
}

} // namespace

namespace conv
{

std::string binary_to_base64(std::span<const std::uint8_t> bytes)
{
    return encodeBase64(bytes.data(), bytes.size(), BASE64_ALPHABET);
}

std::vector<std::uint8_t> base64_to_binary(std::string_view text)
{
    return decodeBase64(text, DECODE64_TABLE);
}

std::string binary_to_base64UrlSafe(std::span<const std::uint8_t> bytes)
{
    return encodeBase64(bytes.data(), bytes.size(), BASE64_URL_SAFE_ALPHABET);
}

std::vector<std::uint8_t> base64UrlSafe_to_binary(std::string_view text)
{
    return decodeBase64(text, DECODE64_URL_SAFE_TABLE);
}

std::string string_to_base64(std::string_view text)
{
    return encodeBase64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), BASE64_ALPHABET);
}

std::string base64_to_string(std::string_view text)
{
    const std::vector<std::uint8_t> bytes = base64_to_binary(text);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace conv
