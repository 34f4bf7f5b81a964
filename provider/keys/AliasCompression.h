#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The substitution dictionary that shortens Russian key aliases so that they fit small on-card files.
// Texts are Windows-1251; every entry is a byte code standing for a lower-case letter group. The codes
// are exactly the bytes a new alias may not hold, so an accepted alias decodes to itself.

// Replaces, table by table (words, four-, three-, two-letter groups) and entry by entry, each occurrence
// of the entry's text by its code, leftmost first.
void encodeAlias(std::string& cp1251Alias);
// Replaces every code byte by its text, in the same table and entry order.
void decodeAlias(std::string& cp1251Alias);

// The two loops over one table given as arrays of count entries.
void encode(std::string& text, const std::uint8_t* codes, const std::string* texts, std::int16_t count);
void decode(std::string& text, const std::uint8_t* codes, const std::string* texts, std::int16_t count);

// Every code of the dictionary, ascending.
std::vector<std::uint8_t> aliasDictionaryCodes();
