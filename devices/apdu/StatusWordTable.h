#pragma once

#include <cstdint>
#include <vector>

// The one table that turns a card's status word into the system's exception.
namespace apdu
{

// 9000, 6200, 0000 and the 61xx, 6Cxx and 3Cxx families are not failures.
bool isAcceptedStatusWord(std::uint16_t sw);

// Throws the exception of the status word's row; a word without a row throws DeviceError with the
// word and the generic hardware-device text.
[[noreturn]] void throwStatusWordError(std::uint16_t sw);

// The status word of every row in table order; the 63C0..63CF family is one row, listed as 63C0.
std::vector<std::uint16_t> statusWordRows();

} // namespace apdu
