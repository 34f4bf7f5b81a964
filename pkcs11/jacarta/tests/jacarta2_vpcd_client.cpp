// A JaCarta GOST 2.0 card against the real pcscd through the JaCarta PKCS#11 stand-in (its pcsclite
// build): run under run-with-vpcd.sh with the card in slot 0. Detection finds the token, the core makes a
// key, signs and verifies through the module, and pkcs11-tool lists what the core made.
// usage: pkcs11_jacarta_vpcd_client READER-BASE-NAME STAND-IN SUPPORT-LIBRARY
#include "devices/hardware/DeviceDetection.h"
#include "pkcs11/jacarta/CryptoTokenEP2.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/asn1/Der.h"
#include "pki/cms/Pkcs9Attributes.h"
#include "pki/testing/OpenSsl.h"
#include "testing/p11script/script_handle.h"
#include "testing/vpcd/device_wait.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{

using vpcd_client::check;
using vpcd_client::waitForDevice;

// The steps run in order on one live token and build on each other: the key made first is the one
// that signs, supplies the public key and is looked for in the pkcs11-tool listing.
void token(const std::shared_ptr<KeyStore>& store)
{
    const auto gost2 = std::dynamic_pointer_cast<CryptoTokenEP2>(store);
    check(gost2 != nullptr && store->cryptoType() == "jacarta_2" && gost2->package() == 303,
          "detection opens the JaCarta GOST 2.0 token");
    // The cast gives null for a store of another type, and everything below dereferences the
    // result.
    if (!gost2)
        return;
    check(gost2->hasPinCode(), "the token has a PIN");
    // The same PIN is spelled out in the pkcs11-tool command below, so the two have to change
    // together.
    gost2->setCachedPin(L"12345678");
    gost2->createNewKey("Ключ 1", 1, GOST_R_3410_2012_256, crypto_pro_param::A, "jacarta_2", L"пароль");
    const auto key = gost2->getKeys().at("Ключ 1");
    const ByteVector data{'p', 'a', 'y'};
    // One message goes in, so its signature is the first element; an empty result makes at()
    // throw, which main turns into a failed check.
    const auto signature = gost2->rawSign(*key, {data}, true, {}).at(0);
    const auto publicKey = gost2->getPublicKey(*key);
    check(gost2->verifySign(data, signature, publicKey, GOST_R_3410_2012_256, crypto_pro_param::A, true),
          "the token signs and verifies its signature");
    auto changed = signature;
    // Flipping one bit keeps the length, so the refusal has to come from the signature's value and
    // not from its size.
    changed[0] ^= 1;
    check(!gost2->verifySign(data, changed, publicKey, GOST_R_3410_2012_256, crypto_pro_param::A, true),
          "a changed signature does not verify");
    pkcs9::Attributes set;
    set.insert(pkcs9::oid::CONTENT_TYPE, der::encode(pkcs9::oid::DATA));
    // CMS requires the content type and the message digest whenever signed attributes are present.
    // The 32 bytes of 0x5A only have the length of a 256-bit digest; no message is hashed here.
    set.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(ByteVector(32, 0x5A)));
    check(gost2->cmsSign(*key, {set}, false).size() == 1, "a CMS signature");

    const std::string tool = "pkcs11-tool --module '" + pkcs11jcPKCS11() + "' ";
    const std::string slots = openssl_cli::runWithErrors(tool + "-L").output;
    check(slots.find("JaCarta GOST 2.0") != std::string::npos && slots.find(gost2->id()) != std::string::npos,
          "pkcs11-tool sees the token's model and serial");
    const std::string objects = openssl_cli::runWithErrors(tool + "--login --pin 12345678 -O").output;
    check(objects.find("Private Key Object") != std::string::npos &&
              objects.find("Public Key Object") != std::string::npos && objects.find("0101") != std::string::npos,
          "pkcs11-tool lists the key pair the core made");
    std::printf("%s%s", slots.c_str(), objects.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s READER-BASE-NAME STAND-IN SUPPORT-LIBRARY (under run-with-vpcd.sh)\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Both libraries have to be in place before the wait for the device, because the module is
    // looked up at these fixed paths.
    copyModule(argv[2], pkcs11jcPKCS11());
    copyModule(argv[3], jckt2SupportLibraryPath());
    // pcscd adds a reader number and a slot number to the base name, so "Reader" becomes "Reader
    // 00 00".
    const std::string reader = std::string(argv[1]) + " 00 00";
    const auto store = waitForDevice(reader);
    check(store != nullptr, "the card in " + reader + " is detected");
    try {
        if (store)
            token(store);
    } catch (const std::exception& e) {
        // An exception counts as a failed check, so the removal below still happens and finish()
        // still supplies the exit status.
        check(false, std::string("unexpected: ") + e.what());
    }
    // The pcsclite build must not stay where the in-process tests expect theirs.
    std::filesystem::remove(pkcs11jcPKCS11());
    return vpcd_client::finish();
}
