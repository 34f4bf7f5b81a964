#pragma once

#include "api/entry/JsonAnswer.h"
#include "base/json/JsonCommand.h"

#include <cstdint>

namespace orvex_signer
{

// The version of the core library.
inline constexpr std::uint32_t VERSION_MAJOR = 2;
inline constexpr std::uint32_t VERSION_MINOR = 8;
inline constexpr std::uint32_t VERSION_PATCH = 15;
inline constexpr std::uint32_t VERSION_BUILD = 3;
inline constexpr char PRODUCT_NAME[] = "ORVEX Darezu";

// Runs one command and fills the answer: 203 when either pointer is null, else 0 with every error after
// the one-time initialisation reported in the answer.
std::uint16_t transmit(const JsonCommand* command, JsonAnswer* answer);

// The steps of the exports that read and clear the global store.
int installId(char** out);
int clearCache();

} // namespace orvex_signer
