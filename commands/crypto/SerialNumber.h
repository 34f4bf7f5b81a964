#pragma once

#include <cstdint>
#include <string_view>

namespace crypto_command
{

// A certificate serial number the page sent as decimal text: leading white space is skipped, one sign
// is taken (a minus negates modulo 2^64), then the digits up to the first other character; what follows
// is ignored. No digit, or a value above 2^64-1, raises BasicException 374 "QS-006006".
std::uint64_t serialNumber(std::string_view text);

} // namespace crypto_command
