#include "devices/hardware/DeviceDetection.h"

#include "devices/hardware/DeviceDetector.h"
#include "devices/pcsc/SCardProvider.h"

// The PC/SC readers and detection with the drivers this build carries.

std::vector<std::string> listReaderNames()
{
    return SCardProvider().listReaders();
}

std::shared_ptr<KeyStore> getHardwareDevice(std::string_view readerName, const std::vector<std::string>& allowed)
{
    return detectDevice(readerName, allowed, detectionRules().constructors);
}
