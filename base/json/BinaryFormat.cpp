#include "base/json/BinaryFormat.h"

#include "base/errors/CommandErrors.h"
#include "base/json/Base64.h"
#include "base/json/Escape.h"
#include "base/json/Keys.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"
#include "base/text/Hex.h"
#include "base/text/ParallelHex.h"

namespace
{

constexpr std::uint16_t INVALID_FORMAT = 204;

std::string invalidFormatText(std::string_view format)
{
    const std::string name(format);
    return orvex_signer::localization().message("QS-006005", name.c_str());
}

} // namespace

InvalidFormat::InvalidFormat(std::string_view format)
    : BasicException(INVALID_FORMAT, invalidFormatText(format), {})
{
}

namespace conv
{

std::vector<std::uint8_t> format_to_binary(std::string_view text, std::string_view format)
{
    if (text.empty())
        return {};
    if (format == json_api::binary::HEX)
        return text.size() > PARALLEL_HEX_THRESHOLD ? parallel::hex_to_bytes(text) : hex_to_bytes(text);
    if (format == json_api::binary::BASE64)
        return base64_to_binary(text);
    if (format == json_api::binary::BASE64_URL_SAFE)
        return base64UrlSafe_to_binary(text);
    throw InvalidFormat(format);
}

std::string binary_to_format(std::span<const std::uint8_t> bytes, std::string_view format)
{
    if (bytes.empty())
        return {};
    if (format == json_api::binary::HEX)
        return bytes.size() > PARALLEL_HEX_THRESHOLD ? parallel::bytes_to_hex(bytes) : bytes_to_hex(bytes);
    if (format == json_api::binary::BASE64)
        return binary_to_base64(bytes);
    if (format == json_api::binary::BASE64_URL_SAFE)
        return binary_to_base64UrlSafe(bytes);
    throw InvalidFormat(format);
}

std::vector<std::uint8_t> json_to_binary(const nlohmann::json& object, std::string_view key,
                                         std::string_view defaultFormat, bool optional)
{
    const std::string member(key);
    // (a value that is not an object holds no member)
    const auto found = object.find(member);
    if (found == object.end()) {
        if (optional)
            return {};
        throw InvalidParam();
    }
    // read in place: the data may be tens of megabytes; a member that is not a string raises the
    // JSON library's type error as value() words it
    if (!found->is_string())
        (void)object.value(member, std::string());
    const std::string& text = found->get_ref<const std::string&>();
    const auto format = object.find(json_api::binary::FORMAT);
    const std::string formatName =
        format != object.end() ? format->get<std::string>() : std::string(defaultFormat);
    std::vector<std::uint8_t> bytes = format_to_binary(text, formatName);
    if (bytes.empty() && !optional)
        throw EmptyData();
    return bytes;
}

std::vector<std::uint8_t> json_to_binary(const nlohmann::json& value)
{
    const std::string text = value.dump();
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::vector<std::uint8_t>> json_to_binary_array(const nlohmann::json& array,
                                                            std::string_view format)
{
    std::vector<std::vector<std::uint8_t>> items;
    if (!array.is_array())
        return items;
    for (const nlohmann::json& element : array)
        items.push_back(format_to_binary(element.get<std::string>(), format));
    return items;
}

nlohmann::json binary_array_to_json(const std::vector<std::vector<std::uint8_t>>& items,
                                    std::string_view format)
{
    nlohmann::json array = nlohmann::json::array();
    for (const auto& item : items)
        array.push_back(binary_to_format(item, format));
    return array;
}

nlohmann::json vector_wstring_to_json(const std::vector<std::wstring>& texts)
{
    nlohmann::json array = nlohmann::json::array();
    for (const std::wstring& text : texts)
        array.push_back(escape_string(encoding::utf16_to_utf8(text)));
    return array;
}

} // namespace conv
