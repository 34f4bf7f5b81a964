// The ZE_ZIZ O Dadozu token against the real pcscd: run under run-with-vpcd.sh with a personalised
// token in slot 0. Detection picks the token class, which makes keys through the own module, signs
// and checks its signatures through the module's software slot.
// usage: pkcs11_zuvovi_vpcd_client MODULE READER PIN
#include "devices/hardware/DeviceDetection.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pkcs11/zuvovi/VUDerKZuvovi.h"
#include "pki/algorithms/Gost3410Params.h"
#include "testing/vpcd/device_wait.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{

using vpcd_client::check;
using vpcd_client::waitForDevice;

void signAndVerify(VUDerKZuvovi& token, const std::string& alias, const AlgorithmId& algorithm,
                   const std::string& paramSet)
{
    token.createNewKey(alias, 1, algorithm, paramSet, "zuvovi", L"pw");
    const auto key = token.findKeyByAlias(alias, false);
    const ByteVector data{'p', 'a', 'y', 'm', 'e', 'n', 't'};
    const ByteVector signature = token.sign(*key, {data}, false).at(0);
    const ByteVector publicKey = token.getPublicKey(*key);
    check(token.verifySign(data, signature, publicKey, algorithm, paramSet, false),
          alias + ": the module checks the token's signature");
    ByteVector changed = signature;
    changed[3] ^= 1;
    check(!token.verifySign(data, changed, publicKey, algorithm, paramSet, false),
          alias + ": a changed signature is refused");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE READER PIN\n", argv[0]);
        return 2;
    }
    // The module goes where the system looks for its own module.
    const auto folder = std::filesystem::temp_directory_path() / ("orvex-zuvovi-vpcd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    setVuDerZuvoviPkcs11Path(folder.string());
    std::filesystem::copy_file(argv[1], pkcs11Vuder(), std::filesystem::copy_options::overwrite_existing);
    try {
        const auto store = waitForDevice(argv[2]);
        const auto token = std::dynamic_pointer_cast<VUDerKZuvovi>(store);
        check(token != nullptr, "detection makes the token class of the own module");
        if (token) {
            check(token->cryptoType() == "zuvovi" && token->id() == "123456" &&
                      token->pkcs11Serial() == "VDK0000123456",
                  "identity from the slot: " + token->pkcs11Serial());
            const std::string pin = argv[3];
            token->setCachedPin(std::wstring(pin.begin(), pin.end()));
            signAndVerify(*token, "key 256", GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, crypto_pro_param::A);
            signAndVerify(*token, "key 512", GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN,
                          tc26_gost_3410::paramSetA_512);
        }
    } catch (const std::exception& error) {
        check(false, std::string("no exception: ") + error.what());
    }
    std::filesystem::remove_all(folder);
    return vpcd_client::finish();
}
