#include "base/json/JsonNumbers.h"

#include "base/text/Hex.h"

#include <cmath>
#include <limits>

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

std::optional<std::uint32_t> json_to_uint32(const nlohmann::json& value)
{
    constexpr double LIMIT = 4294967296.0; // 2^32
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        return static_cast<std::uint32_t>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < 0 || n > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        return static_cast<std::uint32_t>(n);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d < 0.0 || d >= LIMIT)
            return std::nullopt;
        return static_cast<std::uint32_t>(d);
    }
    return std::nullopt;
}

std::string uint32_to_hex(std::uint32_t value)
{
    const std::string digits = int32_to_hex(value);
    const std::size_t first = digits.find_first_not_of('0');
    return "0x" + (first == std::string::npos ? std::string("0") : digits.substr(first));
}

} // namespace conv
