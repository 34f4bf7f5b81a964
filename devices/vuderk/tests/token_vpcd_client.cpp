// The VU_DER K and Rutoken ECP drivers against the real pcscd: run under run-with-vpcd.sh with the
// token in slot 0 of a reader whose name picks the driver.
// usage: devices_apdu_tokens_vpcd_client READER-BASE-NAME vuderk|rutoken
#include "devices/hardware/DeviceDetection.h"
#include "devices/rutoken/RuToken.h"
#include "devices/vuderk/VUDerK.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/vpcd/device_wait.h"

#include <cstdio>
#include <string>

namespace
{

using vpcd_client::check;
using vpcd_client::waitForDevice;

// Key generation, signing and the token's own check of the signature, as every token does them.
void signAndCheck(AbstractToken& token, const std::string& paramSet)
{
    token.createNewKey("Ключ 1", 1, GOST_R_3410_2001, paramSet, "", L"пароль");
    const auto key = token.getKeys().at("Ключ 1");
    const ByteVector data{'p', 'a', 'y'};
    const auto signature = token.sign(*key, {data}, false).at(0);
    const ByteVector publicKey = token.getPublicKey(*key);
    check(token.verifySign(data, signature, publicKey, GOST_R_3410_2001, paramSet, false),
          "the token signs and checks its signature");
    auto changed = signature;
    changed[0] ^= 1;
    check(!token.verifySign(data, changed, publicKey, GOST_R_3410_2001, paramSet, false),
          "a changed signature is refused");
}

void vuderk(const std::shared_ptr<KeyStore>& store)
{
    const auto token = std::dynamic_pointer_cast<VUDerK>(store);
    check(token != nullptr && store->cryptoType() == "vuder5", "detection opens the VU_DER K driver");
    if (!token)
        return;
    token->changePin(L"1234");
    token->setPin(L"1234");
    signAndCheck(*token, "1.2.643.2.2.35.1");
    check(token->getKeys().at("Ключ 1")->id() == 6, "the key went to slot 6");
    const auto again = std::dynamic_pointer_cast<VUDerK>(waitForDevice(token->name()));
    check(again != nullptr && again->hasPinCode() && again->id() == token->id(),
          "a new detection sees the PIN");
}

void rutoken(const std::shared_ptr<KeyStore>& store)
{
    const auto token = std::dynamic_pointer_cast<RuToken>(store);
    check(token != nullptr && store->cryptoType() == "rutoken", "detection opens the Rutoken driver");
    if (!token)
        return;
    token->setPin(L"12345678");
    signAndCheck(*token, "1.2.643.2.2.35.2");
    check(token->getKeys().at("Ключ 1")->id() == 3, "the key got id 3");
    check(token->validate(), "the self test passes");
    // No Rutoken library is placed for this client: certificates, kept in the token's PKCS#11 view, are
    // out of reach.
    try {
        token->certificateList(1);
        check(false, "certificates need the Rutoken library");
    } catch (const Pkcs11LoadError&) {
        check(true, "certificates need the Rutoken library");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s READER-BASE-NAME vuderk|rutoken (under run-with-vpcd.sh)\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string reader = std::string(argv[1]) + " 00 00";
    const auto store = waitForDevice(reader);
    check(store != nullptr, "the card in " + reader + " is detected");
    try {
        if (store)
            std::string(argv[2]) == "rutoken" ? rutoken(store) : vuderk(store);
    } catch (const std::exception& e) {
        check(false, std::string("unexpected: ") + e.what());
    }
    return vpcd_client::finish();
}
