#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace crypto_command
{

// The bytes of params "certId", always hexadecimal whatever "format" says (absent: the empty text). An
// empty id raises InvalidParam unless allowEmpty; text that is not hexadecimal raises the converter's
// invalid-argument error, a member that is not a text the JSON library's type error.
std::vector<std::uint8_t> certId(const nlohmann::json& params, bool allowEmpty);

} // namespace crypto_command
