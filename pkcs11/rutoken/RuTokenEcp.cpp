/*
 * Turns the serial field of the token information into a decimal store id, and turns that id back
 * into hex whenever the library's slot for this token has to be found. The constructor loads the
 * library, reads the token information once and fills the id and PIN state, so later calls depend
 * on the id it has set. Tries left come from a card command over a connection of their own, while
 * hashing and signature checks go by the hex serial to a library session without login.
 */
#include "pkcs11/rutoken/RuTokenEcp.h"

#include "base/text/Encoding.h"
#include "base/text/Hex.h"
#include "base/text/SecureZero.h"
#include "base/text/Strings.h"
#include "devices/apdu/ApduCommand.h"
#include "devices/token/TokenGuards.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pkcs11/locations/TokenSearch.h"
#include "provider/engines/DigestPkcs11.h"
#include "provider/engines/DigestZuvovi.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace
{

// Serves both as the serial bytes that make the id and as the serial length compared in the
// extended information, so the two uses must change together.
constexpr std::size_t ID_BYTES = 4;
constexpr std::size_t ID_DIGITS = 10;
constexpr CK_FLAGS USER_PIN_LOCKED = 0x40000;
constexpr CK_FLAGS SO_PIN_LOCKED = 0x400000;
constexpr CK_ULONG PIN_CHANGED = 0x08;
constexpr std::uint8_t USER_PIN_REFERENCE = 0x02;
// What a VERIFY that answers success stands for: an unknown count.
constexpr int UNKNOWN_TRIES = 16;

} // namespace

// Bytes 0A 1B 2C 3D give 0x0A1B2C3D, which is 169552957 and becomes "0169552957". Ten digits hold
// the largest 32-bit value, 4294967295. An empty serial leaves the number 0.
std::string rutokenStoreId(const ByteVector& serial)
{
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < std::min(serial.size(), ID_BYTES); ++i)
        number = (number << 8) | serial[i];
    return qs::addLeadingZero(std::to_string(number), ID_DIGITS);
}

ByteVector RuTokenEcp::serialData(const CK_TOKEN_INFO& info)
{
    // The field is a fixed-size array without a terminating zero, so its length is passed
    // explicitly.
    std::string serial = qs::trim(std::string_view(reinterpret_cast<const char*>(info.serialNumber),
                                                   sizeof info.serialNumber));
    // The unsigned char parameter matters: toupper is undefined for the negative values a plain
    // char may hold.
    std::transform(serial.begin(), serial.end(), serial.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Hex needs two digits a byte: "ABC" becomes "0ABC" and reads as 0A BC.
    if (serial.size() % 2 != 0)
        serial.insert(serial.begin(), '0');
    return conv::hex_to_bytes(serial);
}

RuTokenEcp::RuTokenEcp(const std::string& readerName) : Pkcs11Token(readerName, pkcs11Rutoken())
{
    TokenConnection connection(this);
    const CK_TOKEN_INFO info = tokenInfo();
    // Must come before isUserPinDefault() below, which finds the slot through pkcs11Serial() and
    // so through the id.
    setId(rutokenStoreId(serialData(info)));
    setHasPinCode(true);
    setIsUserPinBlocked((info.flags & USER_PIN_LOCKED) != 0);
    setIsAdminPinBlocked((info.flags & SO_PIN_LOCKED) != 0);
    setIsUserPinDefault(factoryPinInForce(isUserPinDefault()));
}

ByteVector RuTokenEcp::serialData()
{
    return serialData(tokenInfo());
}

std::string RuTokenEcp::pkcs11Serial()
{
    // stoul reads base 10 despite the leading zero, so "0169552957" goes back to 0x0A1B2C3D. An id
    // without leading digits makes it throw.
    return conv::int32_to_hex(static_cast<std::uint32_t>(std::stoul(id())));
}

bool RuTokenEcp::isUserPinDefault()
{
    const std::string serial = pkcs11Serial();
    CK_ULONG flags = 0;
    // The callback copies the flags only from the slot whose serial matches, so another token's
    // PIN state is not taken for this one's.
    const auto slot = findRutokenSlot([&](const RutokenExtendedInfo& info) {
        const ByteVector serialBytes(info.begin() + rutoken_info::SERIAL_OFFSET,
                                     info.begin() + rutoken_info::SERIAL_OFFSET + ID_BYTES);
        if (conv::bytes_to_hex(serialBytes) != serial)
            return false;
        flags = rutokenInfoWord(info, rutoken_info::FLAGS_OFFSET);
        return true;
    });
    if (!slot)
        throw DeviceNotFound("");
    return (flags & PIN_CHANGED) == 0;
}

int RuTokenEcp::pinTries()
{
    TokenConnection connection(this);
    try {
        // The VERIFY carries no PIN, so it asks for the state instead of trying a PIN. The count
        // arrives through the InvalidPassword exception.
        executeCommand(apdu::Command(0x00, 0x20, 0x00, USER_PIN_REFERENCE), false);
    } catch (const InvalidPassword& error) {
        return error.tries();
    } catch (const KeyBlocked&) {
        throw PinBlocked();
    }
    return UNKNOWN_TRIES;
}

ByteVector RuTokenEcp::makePasswordHash(std::wstring_view pin) const
{
    std::string text = encoding::utf16_to_cp1251(pin);
    ByteVector bytes(text.begin(), text.end());
    // Wipes the intermediate copy only; the returned bytes still hold the PIN and are the caller's
    // to clear.
    qs::secureZero(text.data(), text.size());
    return bytes;
}

std::shared_ptr<DigestEngine> RuTokenEcp::digestEngine()
{
    try {
        return std::make_shared<DigestZuvovi>();
    } catch (...) {
        // Hashing falls back to the token's own library.
    }
    const auto module = Pkcs11::instance(pkcs11Rutoken(), true);
    return std::make_shared<DigestPkcs11>(pkcs11Rutoken(), module->findtSlot(pkcs11Serial()),
                                          pkcs11::SessionMode::NoLogin);
}

bool RuTokenEcp::verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                            const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian)
{
    // The endian flag only picks the hash parameter set; the digest itself is taken with ENDIAN_0.
    const ByteVector hash = digest(data, getDigestAlgorithm(algorithm), ENDIAN_0, gost3411::paramSet(endian));
    pkcs11::Helper helper(Pkcs11::instance(pkcs11Rutoken(), true), pkcs11Serial(), pkcs11::SessionMode::NoLogin,
                          PinBytes());
    return helper.verifySign(hash, signature, publicKey, ObjectIdentifier(std::string(paramSetOid)), {});
}
