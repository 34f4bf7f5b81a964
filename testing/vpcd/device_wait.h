#pragma once

// The test clients' wait for the device that detection finds in a reader of the real pcscd.
#include "devices/hardware/DeviceDetection.h"
#include "testing/vpcd/client_checks.h"

#include <memory>
#include <string>

namespace vpcd_client
{

// Polls detection until the reader holds a card it recognises, for at most ten seconds; null after.
inline std::shared_ptr<KeyStore> waitForDevice(const std::string& reader)
{
    std::shared_ptr<KeyStore> device;
    retryWhileThrowing([&] { device = getHardwareDevice(reader, {}); });
    return device;
}

} // namespace vpcd_client
