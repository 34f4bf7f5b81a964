#include "commands/crypto/CertificateId.h"

#include "base/errors/CommandErrors.h"
#include "base/text/Hex.h"

#include <string>

namespace crypto_command
{

std::vector<std::uint8_t> certId(const nlohmann::json& params, bool allowEmpty)
{
    const std::string text = params.value("certId", std::string());
    if (text.empty() && !allowEmpty)
        throw InvalidParam();
    return conv::hex_to_bytes(text);
}

} // namespace crypto_command
