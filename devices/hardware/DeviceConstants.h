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

// What a VU_DER K token holds as delivered, each as its eight ASCII digits: the user PIN while none
// is set, the password of a free key slot, and the password of the root keys that certify public keys.
std::vector<std::uint8_t> vuderDefaultPin();
std::vector<std::uint8_t> vuderInitialKeyPassword();
std::vector<std::uint8_t> vuderRootKeyPassword();

// The user PIN a ZE_ZIZ O Dadozu token leaves the factory with (eight decimal digits).
SecretWString zuvoviDefaultUserPin();

} // namespace deviceconstants
