#include "base/json/JsonNumbers.h"

#include "base/text/Hex.h"

namespace conv
{
namespace
{

template <typename Number, typename ParseText>
Number memberAsNumber(const nlohmann::json& object, std::string_view key, Number defaultValue,
                      ParseText parse)
{
    const std::string name(key);
    const nlohmann::json& member = object.at(name);
    if (member.is_string())
        return parse(member.get<std::string>());
    return object.value(name, defaultValue);
}

} // namespace

int json_to_int(const nlohmann::json& object, std::string_view key, int defaultValue)
{
    return memberAsNumber<int>(object, key, defaultValue,
                               [](const std::string& text) { return std::stoi(text); });
}

std::uint64_t json_to_uint64(const nlohmann::json& object, std::string_view key, std::uint64_t defaultValue)
{
    return memberAsNumber<std::uint64_t>(object, key, defaultValue,
                                         [](const std::string& text) { return std::stoull(text); });
}

std::string uint32_to_hex(std::uint32_t value)
{
    const std::string digits = int32_to_hex(value);
    const std::size_t first = digits.find_first_not_of('0');
    return "0x" + (first == std::string::npos ? std::string("0") : digits.substr(first));
}

} // namespace conv
