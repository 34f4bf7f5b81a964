// Hexadecimal text and bytes, for simulators, transcripts and tests.
#pragma once

#include <string>

#include "testing/cardsim/card.h"

namespace cardsim {

// "3B 02 14" or "3B0214" to bytes (blanks are ignored).
Bytes from_hex(const std::string& text);
// Bytes to "3B 02 14" (upper case, one blank between bytes).
std::string hex_line(const Bytes& bytes);

}  // namespace cardsim
