#pragma once

#include "base/text/Encoding.h"
#include "base/text/SecureZero.h"
#include "provider/types/SecretText.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// PIN bytes as a module takes them; the buffer is wiped whenever it is given back.
using PinBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A PIN typed as text, in UTF-8 as the modules take it; the intermediate text is wiped.
inline PinBytes utf8PinBytes(std::wstring_view pin)
{
    std::string text = encoding::utf16_to_utf8(pin);
    PinBytes bytes(text.begin(), text.end());
    qs::secureZero(text.data(), text.size());
    return bytes;
}
