#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text with a backslash put before each of - ^ $ * + ? . ( ) | [ ] { } and before each backslash,
// so that an ECMAScript expression made of it matches the text literally.
std::wstring escapeRegex(std::wstring_view text);

// How many times either needle occurs in the text, scanning left to right and going on after each
// occurrence (occurrences do not overlap). Where both start at the same place the first one counts.
// An empty needle occurs at every position, the end included.
std::size_t countStringOccurences(std::wstring_view text, std::wstring_view first, std::wstring_view second);

// True when the text holds the needle or the needle written backwards.
bool containsEitherWay(std::wstring_view text, std::wstring_view needle);
