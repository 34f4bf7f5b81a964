// A Rutoken ECP 2.0 through the real pcscd and the Rutoken library stand-in: run under run-with-vpcd.sh
// with the token in slot 0 of a reader named as a Rutoken ECP. Detection opens it, a key is made, signs
// and is checked through the library, and pkcs11-tool on the same library lists what was made.
// usage: pkcs11_rutoken_vpcd_client READER-BASE-NAME LIBRARY-FOLDER
#include "devices/hardware/DeviceDetection.h"
#include "devices/token/TokenGuards.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pkcs11/rutoken/RuToken2.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/testing/OpenSsl.h"
#include "testing/vpcd/device_wait.h"

#include <cstdio>
#include <string>

namespace
{

using vpcd_client::check;
using vpcd_client::waitForDevice;

// Logs in, makes a key and checks one signature both ways: the true one must pass and an altered
// one must fail. The key stays on the token, where listedByPkcs11Tool() looks for it, so this has
// to run first.
void signAndCheck(RuToken2& token)
{
    token.setPin(L"12345678");
    token.createNewKey("vpcd key", 1, GOST_R_3410_2012_256, crypto_pro_param::A, "rutoken_2", L"pw");
    const auto key = token.findKeyByAlias("vpcd key", false);
    check(key != nullptr, "the new key is listed");
    // Keeps a null key from being dereferenced below.
    if (!key)
        return;
    const ByteVector data{'p', 'a', 'y'};
    const ByteVector hash = token.digest(data, GOST_R_3411_2012_256, ENDIAN_0, {});
    ByteVector signature;
    ByteVector point;
    {
        // The session spans signing and reading the public point, and ends with this block, before
        // verification.
        TokenSession session(&token);
        // signHash() is given the digest last byte first, whereas verifySign() below takes the
        // unhashed data.
        signature = token.signHash(*key, ByteVector(hash.rbegin(), hash.rend()), GOST_R_3410_2012_256);
        point = token.getPublicKeyImpl(*key);
    }
    check(token.verifySign(data, signature, point, GOST_R_3410_2012_256, crypto_pro_param::A, false),
          "the library checks the token's signature");
    // Flipping the lowest bit of the first byte keeps the length the same, so the refusal is about
    // the value and not the size.
    signature[0] ^= 1;
    check(!token.verifySign(data, signature, point, GOST_R_3410_2012_256, crypto_pro_param::A, false),
          "a changed signature is refused");
}

// Looks at the token from a separate process, so what it finds comes from the card through the
// library and not from this program's state.
void listedByPkcs11Tool(const std::string& library, const std::string& reader)
{
    const auto slots = openssl_cli::run("pkcs11-tool --module '" + library + "' -L");
    check(slots.status == 0 && slots.output.find(reader) != std::string::npos &&
              slots.output.find("0A1B2C3D") != std::string::npos,
          "pkcs11-tool lists the reader's slot with the token serial");
    // PKCS#11 shows private objects only after login, so the private key appears only because the
    // PIN is given.
    const auto objects = openssl_cli::run("pkcs11-tool --module '" + library + "' --login --pin 12345678 -O");
    check(objects.status == 0 && objects.output.find("Private Key Object") != std::string::npos &&
              objects.output.find("Public Key Object") != std::string::npos,
          "pkcs11-tool sees the key pair the core made");
    const auto wrong = openssl_cli::run("pkcs11-tool --module '" + library + "' --login --pin 00000000 -O");
    check(wrong.status != 0, "pkcs11-tool with a wrong PIN is refused");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s READER-BASE-NAME LIBRARY-FOLDER (under run-with-vpcd.sh)\n", argv[0]);
        return 2;
    }
    // Unbuffered, so lines already printed survive if the process is killed or crashes.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    setRutokenPkcs11EcpPath(argv[2]);
    // pcscd adds two numbers to a reader's base name, the last being the slot; " 00 00" picks slot
    // 0.
    const std::string reader = std::string(argv[1]) + " 00 00";
    try {
        const auto store = waitForDevice(reader);
        const auto token = std::dynamic_pointer_cast<RuToken2>(store);
        check(token != nullptr && store->cryptoType() == "rutoken_2", "detection opens a Rutoken ECP 2.0");
        if (token) {
            check(token->id() == "0169552957", "its store id comes from the serial");
            signAndCheck(*token);
            listedByPkcs11Tool(pkcs11Rutoken(), reader);
        }
    } catch (const std::exception& e) {
        // An exception becomes a failed check, so finish() still decides the exit code.
        check(false, std::string("unexpected: ") + e.what());
    }
    return vpcd_client::finish();
}
