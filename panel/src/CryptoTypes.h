#pragma once

#include <array>
#include <string_view>

namespace control_panel
{

// The crypto types the panel asks the core library about, in this order.
inline constexpr std::array<std::string_view, 20> ALLOWED_CRYPTO{
    "zuvovi",    "pelmo2key",   "rutoken",   "rutoken_2", "rutoken_2100", "vuder5",    "jacarta",
    "vizorel_1", "cryptokenep", "jacarta_2", "ccom",      "ccom33",       "ccom34",    "ccom33_40_41",
    "ccom341",   "cryptopro",   "signalcom", "vipnet",    "omt",          "messagepro"};

// The crypto types served by a cryptographic service provider installed separately.
bool isCspCryptoType(std::string_view cryptoType);

} // namespace control_panel
