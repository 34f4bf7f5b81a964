#pragma once

#include <string_view>

// Refuses a new key alias that is empty (EmptyKeyAlias) or whose Windows-1251 form holds a byte of the
// alias compression dictionary, NUL, a line feed or a carriage return (InvalidKeyAlias with the first
// such byte in ascending order), so that every accepted alias is stored compressed and decodes to itself
// and shows as one line; then one that holds any other control or bidirectional-formatting character
// (InvalidKeyAlias with "?").
void checkAliasBytes(std::string_view aliasUtf8);
