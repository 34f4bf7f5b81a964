// A ZE_ZIZ O Dadozu token fresh from the factory against the real pcscd: run under run-with-vpcd.sh with
// the token in slot 0. Detection finds it with its factory PIN still set, and the new PIN replaces it.
// usage: pkcs11_zuvovi_pin_vpcd_client MODULE READER NEW_PIN
#include "devices/hardware/DeviceDetection.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pkcs11/zuvovi/VUDerKZuvovi.h"
#include "testing/vpcd/device_wait.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE READER NEW_PIN\n", argv[0]);
        return 2;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("orvex-zuvovi-pin-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    setVuDerZuvoviPkcs11Path(folder.string());
    std::filesystem::copy_file(argv[1], pkcs11Vuder(), std::filesystem::copy_options::overwrite_existing);
    int status = 1;
    try {
        const auto token = std::dynamic_pointer_cast<VUDerKZuvovi>(vpcd_client::waitForDevice(argv[2]));
        if (token == nullptr) {
            std::printf("FAILED: no ZE_ZIZ O Dadozu token in %s\n", argv[2]);
        } else if (!token->isUserPinDefault()) {
            std::printf("FAILED: the fresh token's PIN is not the factory PIN\n");
        } else {
            const std::string pin = argv[3];
            token->changePin(std::wstring(pin.begin(), pin.end()));
            std::printf("ok: the factory PIN replaced\n");
            status = 0;
        }
    } catch (const std::exception& error) {
        std::printf("FAILED: %s\n", error.what());
    }
    std::filesystem::remove_all(folder);
    return status;
}
