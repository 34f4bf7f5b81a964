#pragma once

#include "devices/hardware/DeviceRules.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Decides from the reader's name, a chip probe and the card's ATR which device class serves the card,
// creates it with the constructors given and checks its crypto type against the allowed list.
std::shared_ptr<KeyStore> detectDevice(std::string_view readerName, const std::vector<std::string>& allowed,
                                       const DeviceConstructors& constructors);

// True for an ATR of the MAC-token pattern (16 bytes, byte 12 one of 50 to 53, bytes 8, 14, 15 free).
bool isMacTokenAtr(const ByteVector& atr);
