#pragma once

#include <nlohmann/json.hpp>

// Reading the members of a command's "params": an absent member (or params that are no object) takes the
// default; a member of another JSON type fails with the JSON library's type error.
namespace json_members
{

template <typename T>
T member(const nlohmann::json& object, const char* key, T fallback)
{
    if (!object.contains(key)) // false for anything but an object
        return fallback;
    return object.at(key).get<T>();
}

inline nlohmann::json memberOrNull(const nlohmann::json& object, const char* key)
{
    return object.contains(key) ? object.at(key) : nlohmann::json();
}

} // namespace json_members
