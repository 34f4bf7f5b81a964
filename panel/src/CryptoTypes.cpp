#include "panel/src/CryptoTypes.h"

#include <algorithm>

namespace control_panel
{

bool isCspCryptoType(std::string_view cryptoType)
{
    return cryptoType == "cryptopro" || cryptoType == "signalcom" || cryptoType == "vipnet";
}

bool isHwCryptoType(std::string_view cryptoType)
{
    static constexpr std::array<std::string_view, 12> HW{"pelmo2key", "rutoken",   "rutoken_2",   "rutoken_2100",
                                                         "vuder5",    "zuvovi",    "jacarta",     "itoken",
                                                         "vizorel_1", "cryptokenep", "jacarta_2", "omt"};
    return std::find(HW.begin(), HW.end(), cryptoType) != HW.end();
}

bool isFileCryptoType(std::string_view cryptoType)
{
    return cryptoType.find("ccom") != std::string_view::npos;
}

bool isCryptoTypeUsingClientProperty(std::string_view cryptoType)
{
    return isFileCryptoType(cryptoType) || cryptoType == "messagepro";
}

bool isRenameSupported(std::string_view cryptoType)
{
    return !isCspCryptoType(cryptoType) && cryptoType != "omt" && cryptoType != "messagepro";
}

bool isRawSignSupported(std::string_view cryptoType)
{
    return cryptoType != "messagepro";
}

} // namespace control_panel
