/*
 * Builds each PIN or key password in a new container, digit by digit, at the moment of the call.
 * The functions share no state and can be called in any order. Some return ASCII bytes, the others
 * wide characters in a SecretWString, so the two kinds are not interchangeable.
 */
#include "devices/hardware/DeviceConstants.h"

#include <array>

namespace deviceconstants
{

namespace
{

// Adds '0' to each digit value, so 7 becomes 0x37. Entries must stay within 0 to 9, since 10 would
// already give a colon.
std::vector<std::uint8_t> asciiDigits(const std::array<std::uint8_t, 8>& digits)
{
    std::vector<std::uint8_t> text;
    for (const auto digit : digits)
        text.push_back(static_cast<std::uint8_t>('0' + digit));
    return text;
}

} // namespace

std::vector<std::uint8_t> macTokenActivationPin()
{
    static constexpr std::array<std::uint8_t, 8> digits{5, 9, 0, 3, 8, 4, 1, 6};
    std::vector<std::uint8_t> pin;
    for (const auto digit : digits)
        pin.push_back(static_cast<std::uint8_t>('0' + digit));
    return pin;
}

std::vector<std::uint8_t> cryptoProApplicationPin()
{
    static constexpr std::array<std::uint8_t, 8> digits{4, 7, 2, 0, 6, 3, 8, 5};
    std::vector<std::uint8_t> pin;
    for (const auto digit : digits)
        pin.push_back(static_cast<std::uint8_t>('0' + digit));
    return pin;
}

SecretWString macTokenDefaultUserPin()
{
    SecretWString pin;
    for (wchar_t digit = L'3'; digit <= L'8'; ++digit)
        pin.push_back(digit);
    return pin;
}

std::vector<std::uint8_t> vuderDefaultPin()
{
    return asciiDigits({0, 6, 1, 9, 0, 6, 1, 9});
}

std::vector<std::uint8_t> vuderInitialKeyPassword()
{
    return asciiDigits({9, 0, 8, 1, 7, 2, 6, 3});
}

std::vector<std::uint8_t> vuderRootKeyPassword()
{
    return asciiDigits({4, 6, 0, 2, 9, 3, 8, 1});
}

SecretWString zuvoviDefaultUserPin()
{
    SecretWString pin;
    // The array holds numeric values, not characters; without adding L'0' the PIN would consist of
    // control characters.
    for (const auto digit : std::array<wchar_t, 8>{7, 0, 9, 1, 7, 0, 9, 5})
        pin.push_back(static_cast<wchar_t>(L'0' + digit));
    return pin;
}

} // namespace deviceconstants
