/*
 * Reads decimal text into 64 bits in one pass from left to right; both kinds of failure leave
 * through one throwing helper.
 */
#include "commands/crypto/SerialNumber.h"

#include "base/errors/BasicException.h"
#include "base/l10n/SignerTexts.h"

#include <cctype>
#include <limits>

namespace crypto_command
{

namespace
{

[[noreturn]] void incorrectSerialNumber()
{
    throw BasicException(374, orvex_signer::localization().message("QS-006006"), "");
}

} // namespace

std::uint64_t serialNumber(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently: after
        // 1844674407370955161 a digit 5 still fits, a 6 is refused.
        if (value > (MAX - digit) / 10)
            incorrectSerialNumber();
        value = value * 10 + digit;
    }
    // The count tells "0" from text without digits, as value is 0 for both.
    if (digits == 0)
        incorrectSerialNumber();
    return negative ? 0 - value : value;
}

} // namespace crypto_command
