#pragma once

#include "provider/types/SecretText.h"

#include <cstdint>
#include <vector>

// Secrets that devices expect from the host. Each is put together when asked for, so no image of the
// program holds it as one text; none of them is ever logged or traced.
namespace deviceconstants
{

// The eight ASCII digits that unlock a MAC token's first-use activation.
std::vector<std::uint8_t> macTokenActivationPin();

// The user PIN a MAC token leaves the factory with (six decimal digits).
SecretWString macTokenDefaultUserPin();

// The eight ASCII digits of the PIN that the bank's CSP expects of its application laid out on a token.
std::vector<std::uint8_t> cryptoProApplicationPin();

} // namespace deviceconstants
