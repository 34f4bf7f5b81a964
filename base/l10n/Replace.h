#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qs
{

// Replaces every occurrence of from by to in *text. The search goes on after each inserted text, so a
// replacement that contains from (a request passing "%1" as an argument) cannot loop. Does nothing when
// a pointer is null, from is empty or the text is empty.
void replaceAllSubstr(std::string* text, const char* from, const char* to);

// Copy of text in which "%i" is replaced by the i-th argument, for i = 1, 2, ... in order; each step works
// on the result of the previous one. A null argument leaves its placeholder in place.
std::string replaceArgs(std::string_view text, std::initializer_list<const char*> args);

template <typename... Args> std::string replace(std::string_view text, Args... args)
{
    return replaceArgs(text, {static_cast<const char*>(args)...});
}

} // namespace qs
