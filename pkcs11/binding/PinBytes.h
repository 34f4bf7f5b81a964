#pragma once

#include "provider/types/SecretText.h"

#include <cstdint>
#include <vector>

// PIN bytes as a module takes them; the buffer is wiped whenever it is given back.
using PinBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
