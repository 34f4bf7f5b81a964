// The JaCarta GOST applet against the real pcscd: run under run-with-vpcd.sh with the card in slot 0 of
// a reader whose name says nothing of the device, so detection goes by the ATR.
// usage: devices_jacarta_vpcd_client READER-BASE-NAME
#include "devices/hardware/DeviceDetection.h"
#include "devices/jacarta/JaCarta.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/vpcd/device_wait.h"

#include <cstdio>
#include <string>

namespace
{

using vpcd_client::check;
using vpcd_client::waitForDevice;

// Runs the applet through steps that build on one another: PIN, key, signature, then a second
// detection. A failed check does not stop the run, which is why the cast needs its own null test
// below.
void token(const std::shared_ptr<KeyStore>& store)
{
    const auto jacarta = std::dynamic_pointer_cast<JaCarta>(store);
    // The null test comes first, so a store of another type fails the check without being
    // dereferenced.
    check(jacarta != nullptr && store->cryptoType() == "jacarta" && jacarta->package() == 301,
          "detection by the ATR opens the applet driver");
    if (!jacarta)
        return;
    check(jacarta->validate(), "the self test passes");
    jacarta->changePin(L"1234");
    jacarta->setPin(L"1234");
    check(jacarta->hasPinCode(), "a PIN is set and logs in");
    jacarta->createNewKey("Ключ 1", 1, GOST_R_3410_2001, "1.2.643.2.2.35.1", "", L"пароль");
    const auto key = jacarta->getKeys().at("Ключ 1");
    check(key->id() == 1, "a generated key is listed");
    const ByteVector data{'p', 'a', 'y'};
    // A batch of one item goes in, so one signature is expected back; at() throws on an empty
    // result and main reports that as a failed check.
    const auto signature = jacarta->sign(*key, {data}, false).at(0);
    const auto publicKey = jacarta->getPublicKey(*key);
    check(jacarta->verifySign(data, signature, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.1", false),
          "the card signs and checks its signature");
    auto changed = signature;
    // Flipping one bit in a copy keeps the length right, so the refusal must come from the
    // signature check itself.
    changed[0] ^= 1;
    check(!jacarta->verifySign(data, changed, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.1", false),
          "the card refuses a changed signature");
    pkcs9::Attributes set;
    // Content type and message digest are the two attributes CMS demands whenever a signer has
    // signed attributes.
    set.insert(pkcs9::oid::CONTENT_TYPE, der::encode(pkcs9::oid::DATA));
    set.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(ByteVector(32, 0x5A)));
    check(jacarta->cmsSign(*key, {set}, false).size() == 1, "a CMS signature");

    const auto again = std::dynamic_pointer_cast<JaCarta>(waitForDevice(jacarta->name()));
    check(again != nullptr && again->hasPinCode() && again->id() == jacarta->id(),
          "a new detection sees the PIN");
    if (again) {
        again->setPin(L"1234");
        again->updateKeysInfo();
        check(again->getKeys().count("Ключ 1") == 1, "and the key");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s READER-BASE-NAME (under run-with-vpcd.sh)\n", argv[0]);
        return 2;
    }
    // Without buffering, the results printed so far survive a crash or a kill by the calling
    // script.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // pcscd appends the reader and slot numbers to the base name, so "X" becomes "X 00 00" for the
    // first reader and slot 0.
    const std::string reader = std::string(argv[1]) + " 00 00";
    const auto store = waitForDevice(reader);
    check(store != nullptr, "the card in " + reader + " is detected");
    try {
        if (store)
            token(store);
    } catch (const std::exception& e) {
        // An exception counts as a failed check, so finish() still gives the exit status.
        check(false, std::string("unexpected: ") + e.what());
    }
    return vpcd_client::finish();
}
