#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>

namespace json_testing
{

// Equal values of equal types all the way down (the library's == calls 1 and 1.0 equal).
inline bool same(const nlohmann::json& a, const nlohmann::json& b)
{
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_object()) {
        for (auto member = a.begin(); member != a.end(); ++member) {
            const auto other = b.find(member.key());
            if (other == b.end() || !same(member.value(), *other))
                return false;
        }
        return true;
    }
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i]))
                return false;
        return true;
    }
    return a == b;
}

} // namespace json_testing
