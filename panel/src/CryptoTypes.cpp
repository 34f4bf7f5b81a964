#include "panel/src/CryptoTypes.h"

namespace control_panel
{

bool isCspCryptoType(std::string_view cryptoType)
{
    return cryptoType == "cryptopro" || cryptoType == "signalcom" || cryptoType == "vipnet";
}

} // namespace control_panel
