#pragma once

#include "base/json/CommandId.h"
#include "provider/types/SecretText.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

// How the crypto-provider cases read what the page sent.
namespace crypto_command
{

// The encoding of the byte strings a command exchanges: params "format", else "base64" for 172,
// "base64UrlSafe" for 502 and 503 and "hex" for every other id. A "format" that is not a text, or params
// that are not an object, raise the JSON library's type error.
std::string binaryFormat(json_api::CommandId id, const nlohmann::json& params);

// A list of binary texts in params member key, each decoded in format; a member that is missing or not an
// array gives no byte strings, an element that is not a text the JSON library's type error.
std::vector<std::vector<std::uint8_t>> binaryList(const nlohmann::json& params, const char* key,
                                                  const std::string& format);

// A PIN or password sent as UTF-8 text (an absent member gives the empty text) as wide text that wipes
// itself; the conversion leaves no other copy behind. A member of another type, or params that are not an
// object, raise the JSON library's type error.
SecretWString secretParam(const nlohmann::json& params, const char* key);

} // namespace crypto_command
