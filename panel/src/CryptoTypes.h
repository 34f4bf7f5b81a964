#pragma once

#include <array>
#include <map>
#include <string_view>

namespace control_panel
{

// The crypto types the panel asks the core library about, in this order.
inline constexpr std::array<std::string_view, 20> ALLOWED_CRYPTO{
    "zuvovi",    "pelmo2key",   "rutoken",   "rutoken_2", "rutoken_2100", "vuder5",    "jacarta",
    "vizorel_1", "cryptokenep", "jacarta_2", "ccom",      "ccom33",       "ccom34",    "ccom33_40_41",
    "ccom341",   "cryptopro",   "signalcom", "vipnet",    "omt",          "messagepro"};

// The key-store type the core library lists the stores of a crypto type under.
inline const std::map<std::string_view, int> KEYSTORE_TYPE_BY_CRYPTO{
    {"zuvovi", 0},    {"pelmo2key", 0}, {"rutoken", 0},   {"rutoken_2", 0},     {"rutoken_2100", 0},
    {"vuder5", 0},    {"jacarta", 0},   {"vizorel_1", 0}, {"cryptokenep", 0},   {"jacarta_2", 0},
    {"ccom", 1},      {"ccom33", 1},    {"ccom34", 1},    {"ccom33_40_41", 1},  {"ccom341", 1},
    {"cryptopro", 2}, {"omt", 3},       {"signalcom", 4}, {"messagepro", 6},    {"vipnet", 8}};

// The crypto types served by a cryptographic service provider installed separately.
bool isCspCryptoType(std::string_view cryptoType);
// Devices: cards, tokens and the MAC token.
bool isHwCryptoType(std::string_view cryptoType);
// Key stores in files chosen by the user.
bool isFileCryptoType(std::string_view cryptoType);
// Crypto types whose chosen key store is kept as a client property.
bool isCryptoTypeUsingClientProperty(std::string_view cryptoType);
bool isRenameSupported(std::string_view cryptoType);
bool isRawSignSupported(std::string_view cryptoType);

} // namespace control_panel
