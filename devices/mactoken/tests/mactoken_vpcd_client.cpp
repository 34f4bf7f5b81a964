// Detection and the MAC token against the real pcscd: run under run-with-vpcd.sh in forward mode with
// a MAC token fresh from the factory in slot 0 and the VU_DER K token in slot 1.
// usage: devices_mactoken_vpcd_client READER-BASE-NAME
#include "devices/hardware/DeviceDetection.h"
#include "devices/hardware/DeviceDetector.h"
#include "devices/hardware/DeviceConstants.h"
#include "devices/mactoken/MacToken.h"
#include "devices/pcsc/SCardProvider.h"

#include "provider/errors/ProviderErrors.h"
#include "testing/vpcd/device_wait.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using vpcd_client::check;

// Detection whose slots record the class taken and refuse the device.
std::string detectedClass(const std::string& reader)
{
    std::string taken;
    DeviceConstructors slots;
    for (const auto& [kind, name] : std::vector<std::pair<DeviceClass, std::string>>{
             {DeviceClass::VUDerKZuvovi, "zuvovi"}, {DeviceClass::MacToken, "omt"}, {DeviceClass::VUDerK, "vuder5"}})
        slots[kind] = [&taken, name = name](const std::string&) -> std::shared_ptr<KeyStore> {
            taken = name;
            throw UnknownDevice();
        };
    try {
        detectDevice(reader, {}, slots);
    } catch (const UnknownDevice&) {
    }
    return taken;
}

// Polls until the reader holds a card, for at most ten seconds.
bool waitForCard(const std::string& reader)
{
    return vpcd_client::retryWhileThrowing<ScardException>([&reader] { SCardProvider{reader}; });
}

// Polls until pcscd sees the reader empty, for at most ten seconds: a card put back before pcscd noticed
// it gone would never be powered up again, and the activation counts from the next power-up.
bool waitForNoCard(const std::string& reader)
{
    return vpcd_client::waitUntil([&reader] {
        try {
            SCardProvider{reader};
            return false; // still seen
        } catch (const ScardException&) {
            return true;
        }
    });
}

// Polls detection until the reader holds a usable MAC token, for at most ten seconds.
std::shared_ptr<MacToken> waitForToken(const std::string& reader)
{
    return std::dynamic_pointer_cast<MacToken>(vpcd_client::waitForDevice(reader));
}

} // namespace

int main(int argc, char** argv)
{
    const char* bridgeText = std::getenv("CARDSIM_BRIDGE_PID");
    const pid_t bridge = bridgeText == nullptr ? 0 : static_cast<pid_t>(std::atol(bridgeText));
    if (argc != 2 || bridge <= 0) {
        std::fprintf(stderr, "usage: %s READER-BASE-NAME (under run-with-vpcd.sh in forward mode)\n", argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    const std::string macReader = base + " 00 00";
    const std::string vuderReader = base + " 00 01";

    std::setvbuf(stdout, nullptr, _IONBF, 0);
    check(waitForCard(macReader) && waitForCard(vuderReader), "both cards are present");
    check(listReaderNames() == std::vector<std::string>{macReader, vuderReader}, "both readers are listed");
    check(detectedClass(vuderReader) == "zuvovi", "the VU_DER K token answers the Zuvovi probe");

    try {
        getHardwareDevice(macReader, {});
        check(false, "a fresh token is activated");
    } catch (const NeedReconnectMacToken&) {
        check(true, "the extended activation is accepted and asks for a replug");
    } catch (const std::exception& e) {
        check(false, std::string("activation: ") + e.what());
    }

    kill(bridge, SIGUSR1);
    check(waitForNoCard(macReader), "the pulled token is gone");
    kill(bridge, SIGUSR2);
    const auto token = waitForToken(macReader);
    check(token != nullptr, "after the replug detection opens the token");
    if (token) {
        check(token->type() == 3 && token->id() == "00-01-23-45", "the token's kind and serial");
        try {
            const auto pin = deviceconstants::macTokenDefaultUserPin();
            token->setPin(pin.view());
            pkcs9::Attributes attributes;
            attributes.insert(ObjectIdentifier("1.2.3.4"), ByteVector(300, 0x04));
            check(token->signByDeviceKey(attributes).size() == 128, "an extended sign command through pcscd");
        } catch (const std::exception& e) {
            check(false, std::string("session: ") + e.what());
        }
    }
    return vpcd_client::finish();
}
