#pragma once

#include "provider/keystore/KeyStore.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What the provider asks of the PC/SC layer and of device detection. The unit that implements both is
// chosen at link time: the real one talks to pcscd, tests link a scripted one.

// The names of the PC/SC readers, in the order the service lists them.
std::vector<std::string> listReaderNames();

// The device in that reader as its driver's key store; its crypto type must be in the allowed list
// (CryptoTypeNotAllowed; an empty list allows every type).
std::shared_ptr<KeyStore> getHardwareDevice(std::string_view readerName,
                                            const std::vector<std::string>& allowed);
