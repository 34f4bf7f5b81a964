/*
 * Identifies a JaCarta token, logs in to its GOST applet and changes the user PIN. Much of it
 * rests on one status block read from the applet: the constructor takes the flags and serial from
 * it, returnToGuestMode the mode, and handlePinError the try counters. The applet must be selected
 * before the block is read or a PIN command is sent, which login and getChipData do. login opens
 * the connection and then the transaction, and logout closes them in reverse order.
 */
#include "devices/jacarta/JaCarta.h"

#include "base/text/Encoding.h"
#include "base/text/Hex.h"
#include "base/text/SecureZero.h"
#include "crypto/gost/Gost3411.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/token/TokenGuards.h"
#include "devices/token/TransportFailure.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"

namespace
{

constexpr std::uint8_t CLA = 0x80;
constexpr std::uint8_t INS_PIN = 0x10;
constexpr std::uint8_t INS_APPLET = 0x15;
constexpr std::size_t APPLET_DATA_BYTES = 24;
constexpr std::size_t MODE = 0;
constexpr std::size_t PIN_TRY_LIMIT = 11;
constexpr std::size_t PIN_TRIES_FAILED = 12;
constexpr std::size_t STATE_FLAGS = 14;
constexpr std::size_t SERIAL = 16;
constexpr std::size_t SERIAL_BYTES = 8;
constexpr unsigned FLAG_INITIALISED = 0x0400;
constexpr unsigned FLAG_USER_PIN = 0x0008;
constexpr PACKAGE JACARTA_PACKAGE = 301;

const ByteVector APPLET_AID{0xA0, 0x00, 0x00, 0x04, 0x48, 0x01, 0x01, 0x01, 0x06, 0x02};

// The PIN as the card takes it: one length byte (the low byte of the character count), then the
// Windows-1251 bytes.
ByteVector pinField(std::wstring_view pin)
{
    // Returns the Windows-1251 bytes alone. verifyUserPin and changeUserPin put the length in
    // front themselves, and makePasswordHash digests the bytes without one.
    std::string bytes = encoding::utf16_to_cp1251(pin);
    ByteVector field(bytes.begin(), bytes.end());
    qs::secureZero(bytes.data(), bytes.size());
    return field;
}

} // namespace

const ParamCodeMap& gost3410AlgParamG()
{
    // Built on first use and kept until the program ends, so the returned reference stays valid.
    static const ParamCodeMap codes{
        {1, "1.2.643.2.2.35.1"}, {2, "1.2.643.2.2.35.2"}, {3, "1.2.643.2.2.35.3"}};
    return codes;
}

JaCarta::JaCarta(std::string readerName) : AbstractToken(std::move(readerName))
{
    TokenConnection connection(this);
    const ByteVector data = getChipData();
    // The flags are two bytes, high byte first: 04 08 gives 0x0408, an initialised applet with a
    // user PIN.
    const unsigned flags = unsigned{data[STATE_FLAGS]} << 8 | data[STATE_FLAGS + 1];
    if ((flags & FLAG_INITIALISED) == 0)
        throw DeviceNotInitialized();
    setHasPinCode((flags & FLAG_USER_PIN) != 0);
    const ByteVector serial(data.begin() + SERIAL, data.begin() + SERIAL + SERIAL_BYTES);
    setId(conv::bytes_to_hex(serial));
    rememberCard(serial);
    setDeviceInfo({crypto_types::JACARTA, chip_types::CHIP_JACARTA_GOST, JACARTA_PACKAGE});
}

ByteVector JaCarta::appletCommand(std::uint8_t ins, std::uint8_t p1, const ByteVector& data)
{
    if (data.empty())
        return executeCommand(apdu::Command(CLA, ins, p1, 0x00), false).getData();
    return executeCommand(apdu::Command(CLA, ins, p1, 0x00, data), false).getData();
}

void JaCarta::selectApplet()
{
    executeCommand(apdu::Command(0x00, 0xA4, 0x04, 0x00, APPLET_AID), false);
}

ByteVector JaCarta::getAppletData()
{
    ByteVector data = appletCommand(INS_APPLET, 0x10);
    // The serial ends at 16 + 8 = 24, the highest offset used, so callers can index the block
    // without checks of their own.
    if (data.size() < APPLET_DATA_BYTES)
        throw apdu::CardNotFormatted();
    return data;
}

ByteVector JaCarta::getChipData()
{
    // Whatever stops the selection is reported as a card without the applet; errors from reading
    // the block pass through unchanged.
    try {
        selectApplet();
    } catch (...) {
        throw apdu::CardNotFormatted();
    }
    return getAppletData();
}

ByteVector JaCarta::serialData()
{
    const ByteVector data = getChipData();
    return ByteVector(data.begin() + SERIAL, data.begin() + SERIAL + SERIAL_BYTES);
}

void JaCarta::returnToGuestMode()
{
    // Mode 0 is the guest mode, so the command is sent only when there is something to leave.
    if (getAppletData()[MODE] != 0)
        appletCommand(INS_APPLET, 0x20);
}

void JaCarta::handlePinError()
{
    const ByteVector data = getAppletData();
    const std::uint8_t limit = data[PIN_TRY_LIMIT];
    const std::uint8_t failed = data[PIN_TRIES_FAILED];
    // With a limit of 10 and 3 failures the caller gets InvalidPassword(7); once the failures
    // reach the limit it gets PinBlocked.
    if (failed < limit)
        throw InvalidPassword(limit - failed);
    throw PinBlocked();
}

void JaCarta::verifyUserPin(std::wstring_view pin)
{
    ByteVector secret = pinField(pin);
    ByteVector data;
    data.reserve(2 + secret.size()); // sized before the PIN goes in: no freed copy of it
    // The PIN 1234 becomes 01 04 31 32 33 34.
    data.insert(data.end(), {0x01, static_cast<std::uint8_t>(pin.size())});
    data.insert(data.end(), secret.begin(), secret.end());
    qs::secureZero(&secret);
    try {
        appletCommand(INS_PIN, 0x20, data);
    } catch (const apdu::jacarta::IncorrectPin&) {
        // Wiped here because handlePinError always throws and the wipe at the end is not reached.
        qs::secureZero(&data);
        handlePinError();
    } catch (...) {
        qs::secureZero(&data);
        throw;
    }
    qs::secureZero(&data);
}

void JaCarta::changeUserPin(std::wstring_view oldPin, std::wstring_view newPin)
{
    ByteVector oldSecret = pinField(oldPin);
    ByteVector newSecret = pinField(newPin);
    ByteVector data;
    data.reserve(3 + oldSecret.size() + newSecret.size()); // sized before the PINs go in
    // Both lengths come before both PINs: 1234 and 56789 give 01 04 05, then the four old and five
    // new bytes.
    data.insert(data.end(),
                {0x01, static_cast<std::uint8_t>(oldPin.size()), static_cast<std::uint8_t>(newPin.size())});
    data.insert(data.end(), oldSecret.begin(), oldSecret.end());
    data.insert(data.end(), newSecret.begin(), newSecret.end());
    qs::secureZero(&oldSecret);
    qs::secureZero(&newSecret);
    try {
        appletCommand(INS_PIN, 0x10, data);
    } catch (const apdu::jacarta::IncorrectPin&) {
        qs::secureZero(&data);
        handlePinError();
    } catch (...) {
        qs::secureZero(&data);
        throw;
    }
    qs::secureZero(&data);
}

void JaCarta::login(std::wstring_view pin)
{
    connect();
    beginTransaction();
    confirmCard();
    // Selected inside the transaction, so another program cannot switch the applet between this
    // and the PIN check.
    selectApplet();
    if (hasPinCode()) {
        // An earlier session may have left the card logged in.
        returnToGuestMode();
        verifyUserPin(pin);
    }
}

void JaCarta::logout() noexcept
{
    // The function is noexcept, so an escaping exception would end the program; catching it also
    // lets the transaction and connection be closed.
    try {
        returnToGuestMode();
    } catch (...) {
        // a card gone or refusing: the next login returns to the guest mode first anyway
    }
    endTransaction();
    disconnect();
}

void JaCarta::changePin(std::wstring_view pin)
{
    // A store without a PIN has none cached: the first PIN is set from the guest mode.
    const SecretWString cached = hasPinCode() ? getCachedPin() : SecretWString();
    TokenSession session(this, cached.view());
    // Dropped before the card is touched, so a change that fails halfway leaves no outdated PIN in
    // the cache. The local copy still serves the next call.
    deleteCachedPin();
    changeUserPin(cached.view(), pin);
    // The new PIN is cached only after the card has accepted it.
    verifyUserPin(pin);
    setCachedPin(pin);
    setHasPinCode(true);
}

ByteVector JaCarta::makePasswordHash(std::wstring_view password) const
{
    ByteVector text = pinField(password);
    ByteVector hash = gost3411Digest(text);
    qs::secureZero(&text);
    return hash;
}

ParamCodeMap JaCarta::getGost3410AlgParams() const
{
    return gost3410AlgParamG();
}

// This function and those below throw before any card access, so a caller has to expect the
// exception, not an empty result.
std::vector<X509> JaCarta::certificateList(CertType)
{
    throw FunctionNotImplemented();
}

ByteVector JaCarta::importUserCertificate(const KeyRecord&, const ByteVector&)
{
    throw FunctionNotImplemented();
}

void JaCarta::deleteUserCertificate(const KeyRecord&)
{
    throw FunctionNotImplemented();
}

void JaCarta::importCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

void JaCarta::deleteCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

std::vector<Pkcs7> JaCarta::signByCert(const X509&, const std::vector<pkcs9::Attributes>&, bool)
{
    throw FunctionNotImplemented();
}

std::shared_ptr<KeyRecord> JaCarta::findKeyByCertificate(const ByteVector&, bool)
{
    throw FunctionNotImplemented();
}

X509 JaCarta::findCertificateByKey(const KeyRecord&)
{
    throw FunctionNotImplemented();
}

void JaCarta::writeKeyInfoFile(const FileName&, const ByteVector&)
{
    throw FunctionNotImplemented();
}
