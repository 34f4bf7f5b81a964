// The maker's applet and the visual-confirmation device against the real pcscd: run under
// run-with-vpcd.sh with the card in slot 0 of a reader whose name picks the driver.
// usage: devices_pelmo2key_vpcd_client READER-BASE-NAME pelmo2key|vizorel
#include "devices/hardware/DeviceDetection.h"
#include "devices/pcsc/SCardProvider.h"
#include "devices/pelmo2key/Pelmo2Key.h"
#include "devices/vizorel/Vizorel.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/vpcd/device_wait.h"

#include <cstdio>
#include <string>

namespace
{

using vpcd_client::check;
using vpcd_client::waitForDevice;

// The message digest is 300 bytes, far longer than a real hash, so its DER length no longer fits
// the short form (300 is 82 01 2C) and the set outgrows the 255 data bytes of a short APDU.
pkcs9::Attributes attributes()
{
    pkcs9::Attributes set;
    set.insert(pkcs9::oid::CONTENT_TYPE, der::encode(pkcs9::oid::DATA));
    set.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(ByteVector(300, 0x5A)));
    return set;
}

void applet(const std::shared_ptr<KeyStore>& store)
{
    // A store of another class gives a null token. The check then records the failure, and the
    // return keeps the later steps from using the pointer.
    const auto token = std::dynamic_pointer_cast<Pelmo2Key>(store);
    check(token != nullptr && store->cryptoType() == "pelmo2key", "detection opens the applet");
    if (!token)
        return;
    token->changePin(L"1234");
    token->setPin(L"1234");
    check(token->hasPinCode(), "a PIN is set and logs in");
    token->createNewKey("Ключ 1", 1, GOST_R_3410_2001, "1.2.643.2.2.35.1", "", L"пароль");
    // A key missing from the list makes at() throw, which main reports as a failed check.
    const auto key = token->getKeys().at("Ключ 1");
    // The id is compared exactly, so the run expects a card whose next new key gets id 2.
    check(key->id() == 2, "a generated key is listed");
    const ByteVector data{'p', 'a', 'y'};
    const auto signature = token->sign(*key, {data}, false).at(0);
    check(token->verifySign(data, signature, token->getPublicKey(*key), GOST_R_3410_2001, "1.2.643.2.2.35.1",
                            false),
          "the card signs and checks its signature");
    check(token->cmsSign(*key, {attributes()}, false).size() == 1, "a CMS signature");
    // A second wait on the same reader yields the store compared here, so the PIN flag and id are
    // checked beyond the calls made on token.
    const auto again = std::dynamic_pointer_cast<Pelmo2Key>(waitForDevice(token->name()));
    check(again != nullptr && again->hasPinCode() && again->id() == token->id(),
          "a new detection sees the PIN");
}

void screen(const std::shared_ptr<KeyStore>& store)
{
    const auto device = std::dynamic_pointer_cast<Vizorel>(store);
    check(device != nullptr && store->cryptoType() == "vizorel_1",
          "detection opens the device with a screen");
    if (!device)
        return;
    check(device->setTrustSignFontSize(14), "the font size is taken");
    device->createNewKey("k", 1, GOST_R_3410_2001, "1.2.643.2.2.35.1", "", L"pw");
    const auto key = device->getKeys().at("k");
    // Two attribute sets go in, and one signature is expected for each.
    check(device->cmsSign(*key, {attributes(), attributes()}, false).size() == 2, "two confirmed signatures");
    try {
        // Returning normally is the failure here; an exception of another type passes on to main's
        // handler.
        device->sign(*key, {{1}}, false);
        check(false, "raw signing is refused");
    } catch (const FunctionNotImplemented&) {
        check(true, "raw signing is refused");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s READER-BASE-NAME pelmo2key|vizorel (under run-with-vpcd.sh)\n",
                     argv[0]);
        return 2;
    }
    // Unbuffered output keeps the lines already printed if the process dies midway.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // pcscd appends the reader index and slot number to the configured name, so the base name X is
    // looked up as "X 00 00".
    const std::string reader = std::string(argv[1]) + " 00 00";
    const auto store = waitForDevice(reader);
    check(store != nullptr, "the card in " + reader + " is detected");
    try {
        if (store)
            std::string(argv[2]) == "vizorel" ? screen(store) : applet(store);
    } catch (const std::exception& e) {
        // An exception becomes a failed check, so finish() still runs and sets the exit code.
        check(false, std::string("unexpected: ") + e.what());
    }
    return vpcd_client::finish();
}
