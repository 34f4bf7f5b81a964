#include "devices/hardware/DeviceDetection.h"

#include "provider/errors/ProviderErrors.h"

// This build carries no PC/SC transport or device drivers: no reader can be listed and no device found.

std::vector<std::string> listReaderNames()
{
    throw FunctionNotImplemented();
}

std::shared_ptr<KeyStore> getHardwareDevice(std::string_view, const std::vector<std::string>&)
{
    throw FunctionNotImplemented();
}
