#pragma once

#include <string>
#include <vector>

// The texts by which the whole system names a cryptographic means and a device chip. The web page
// receives them in key-store and key descriptions, so every value is part of the JSON protocol and is
// compared as an exact byte string.
namespace crypto_types
{
inline const std::string PELMO2KEY = "pelmo2key";
inline const std::string RUTOKEN = "rutoken";
inline const std::string RUTOKEN_2 = "rutoken_2";
inline const std::string RUTOKEN_2100 = "rutoken_2100";
inline const std::string VUDER = "vuder5";
inline const std::string VUDER_ZUVOVI = "zuvovi";
inline const std::string JACARTA = "jacarta";
inline const std::string ITOKEN = "itoken";
inline const std::string VIZOREL_VERSION_1 = "vizorel_1";
inline const std::string VIZOREL_VERSION_2 = "vizorel_2";
inline const std::string RUTOKEN_PINPAD = "rutoken_pinpad";
inline const std::string ANTIFRAUD_TERMINAL = "antifraud_terminal";
inline const std::string CRYPTO_TOKEN = "cryptokenep";
inline const std::string JACARTA_2 = "jacarta_2";
inline const std::string CCOM = "ccom";
inline const std::string CCOM33 = "ccom33";
inline const std::string CCOM34 = "ccom34";
inline const std::string CCOM33_40_41 = "ccom33_40_41";
inline const std::string CCOM341 = "ccom341";
inline const std::string CRC = "crc";
inline const std::string CRC2 = "crc2";
inline const std::string AGAVA = "agava";
inline const std::string STANDART = "std";
inline const std::string CRYPTO_PRO_CSP = "cryptopro";
inline const std::string SIGNAL_COM_CSP = "signalcom";
inline const std::string VIP_NET_CSP = "vipnet";
inline const std::string MICROSOFT_CSP = "microsoft";
inline const std::string MESSAGE_PRO = "messagepro";
inline const std::string ORVEX_MAC_TOKEN = "omt";
} // namespace crypto_types

namespace chip_types
{
inline const std::string CHIP_JACARTA_GOST = "JACARTA_GOST";
inline const std::string CHIP_RUTOKEN_ECP = "RUTOKEN_ECP";
inline const std::string CHIP_RUTOKEN_ECP_2 = "RUTOKEN_ECP_2";
inline const std::string CHIP_VUDER_K = "VUDER_K";
inline const std::string CHIP_ST19 = "ST19";
inline const std::string CHIP_ST23 = "ST23";
inline const std::string CHIP_MAC_TOKEN = "MAC_TOKEN";
} // namespace chip_types

// The crypto types of devices in PC/SC readers. The MAC token is a device too but is not listed: it is
// a key-store kind of its own.
inline const std::vector<std::string> HW_CRYPTO{
    crypto_types::VUDER_ZUVOVI, crypto_types::PELMO2KEY,         crypto_types::RUTOKEN,
    crypto_types::RUTOKEN_2,    crypto_types::RUTOKEN_2100,      crypto_types::VUDER,
    crypto_types::JACARTA,      crypto_types::VIZOREL_VERSION_1, crypto_types::CRYPTO_TOKEN,
    crypto_types::JACARTA_2,
};
