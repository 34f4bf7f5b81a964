/*
 * Recognises the card, opens and closes its sessions, handles the PIN and key passwords, and
 * signs. The constructor works out identity, id and package number; login confirms the card inside
 * a transaction before it sends the PIN. Signing and reading a public key act on the file selected
 * beforehand, as by setKey, and not on their key argument. The hasPinCode() state decides whether
 * login verifies a PIN, how changePin proceeds and what securityByte() returns.
 */
#include "devices/pelmo2key/Pelmo2Key.h"

#include "base/text/Hex.h"
#include "base/text/SecureZero.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/token/TokenGuards.h"
#include "pki/asn1/Tlv.h"
#include "pki/x509/PublicKey.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"

#include <algorithm>
#include <array>

namespace
{

constexpr int PROBE_TRIES = 10;
constexpr std::size_t SERIAL_BYTES = 7;
// Also the id of the PIN's own file, 00 7F, whose presence in the application DF is the sign that
// a PIN is set.
constexpr std::uint8_t PIN_REFERENCE = 0x7F;
constexpr std::uint8_t SERIAL_DATA = 0x06;
constexpr std::uint8_t DEVICE_INFO = 0x00;

// The whole serial answer and the chip text: a card that copies only the serial the store id shows
// still differs.
ByteVector identityOf(const ByteVector& serial, const ByteVector& info)
{
    ByteVector identity = serial;
    const ByteVector chip = findTagValue(0x80, info, 0);
    identity.push_back(static_cast<std::uint8_t>(chip.size()));
    identity.insert(identity.end(), chip.begin(), chip.end());
    return identity;
}

std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

FileName inApplication(const FileName& file)
{
    return FileName(DF_FILE_NAME, file);
}

Pelmo2Key::Pelmo2Key(std::string readerName) : AbstractToken(std::move(readerName))
{
    TokenConnection connection(this);
    // Either file will do: a replacement broken off after the main document was deleted leaves the
    // copy alone on the card.
    if (!selectFile(inApplication(KEYS_FILE_NAME).data(), true, select_file::BY_PATH_FROM_MF) &&
        !selectFile(inApplication(KEYS_COPY_FILE_NAME).data(), true, select_file::BY_PATH_FROM_MF))
        throw DeviceNotInitialized();
    setHasPinCode(
        selectFile(inApplication(FileName(0x00, PIN_REFERENCE)).data(), true, select_file::BY_PATH_FROM_MF));

    ByteVector serial = readyAnswer(SERIAL_DATA);
    const ByteVector info = readyAnswer(DEVICE_INFO);
    // The identity takes the whole serial answer, so it is formed before the serial is cut to
    // seven bytes. cardIdentity() must build it the same way.
    rememberCard(identityOf(serial, info));
    // Without this test resize() would fill up a short answer with zeros and give a false id.
    if (serial.size() < SERIAL_BYTES)
        throw DeviceError(0, {});
    serial.resize(SERIAL_BYTES);
    // With this reader the bytes 01 02 03 04 05 06 07 are put in the order 05 04 03 02 01 07 06
    // before they become the id.
    if (ruTokenMagistraCard())
        serial = {serial[4], serial[3], serial[2], serial[1], serial[0], serial[6], serial[5]};
    setId(conv::bytes_to_hex(serial));

    const ByteVector chip = findTagValue(0x80, info, 0);
    const std::string chipType(chip.begin(), chip.end());
    setDeviceInfo({crypto_types::PELMO2KEY, chipType, getPackage(chipType)});
}

bool Pelmo2Key::ruTokenMagistraCard() const
{
    return contains(asciiLower(name()), "rutoken magistra");
}

PACKAGE Pelmo2Key::getPackage(std::string_view chipType) const
{
    const std::string reader = asciiLower(name());
    const std::string_view chip = chipType.substr(0, 4);
    const bool st19 = chip == "ST19";
    const bool st23 = chip == "ST23";
    // The reader selects the pair and the chip the member of it: an ST23 gives 2 behind a feitian
    // scr301 and 14 behind an unlisted reader. The chip is tested in here, so rutoken magistra
    // gets its fixed number whatever the chip text.
    const auto pick = [&](PACKAGE forSt19, PACKAGE forSt23) {
        if (!st19 && !st23)
            throw UnknownDevice();
        return st19 ? forSt19 : forSt23;
    };
    if (contains(reader, "pelmo2key") || contains(reader, "orvex itoken"))
        return pick(3, 4);
    if (contains(reader, "ft scr2000") || contains(reader, "feitian scr301"))
        return pick(1, 2);
    if (contains(reader, "rutoken magistra"))
        return 1;
    return pick(11, 14);
}

ByteVector Pelmo2Key::serialData()
{
    return executeCommand(apdu::Command(0x80, 0xFE, SERIAL_DATA, 0x00), false).getData();
}

ByteVector Pelmo2Key::readyAnswer(std::uint8_t query)
{
    ByteVector answer;
    // The first round runs without a check because there is no answer yet. After the last try the
    // answer is returned even if it is not ready.
    for (int i = 0; i < PROBE_TRIES && (i == 0 || !checkDeviceInfo(answer)); ++i)
        answer = executeCommand(apdu::Command(0x80, 0xFE, query, 0x00), false).getData();
    return answer;
}

ByteVector Pelmo2Key::cardIdentity()
{
    const ByteVector serial = readyAnswer(SERIAL_DATA);
    return identityOf(serial, readyAnswer(DEVICE_INFO));
}

// The codes do not follow the OID endings: 1 goes with the ending 35.2 and 2 with 35.1.
// createKeyFile and createOpenKeyFile send the code as the last byte of their data.
ParamCodeMap Pelmo2Key::getGost3410AlgParams() const
{
    return {
        {1, "1.2.643.2.2.35.2"}, {2, "1.2.643.2.2.35.1"}, {3, "1.2.643.2.2.35.3"}, {4, "1.2.643.2.2.35.0"}};
}

void Pelmo2Key::login(std::wstring_view pin)
{
    connect();
    beginTransaction();
    confirmCard();
    selectFile(DF_FILE_NAME.data(), false, select_file::BY_PATH_FROM_MF);
    if (hasPinCode())
        verifyPassword(PIN_REFERENCE, pin);
}

void Pelmo2Key::logout() noexcept
{
    endTransaction();
    disconnect();
}

void Pelmo2Key::verifyPassword(std::uint8_t reference, std::wstring_view password)
{
    auto hash = makePasswordHash(password);
    try {
        executeCommand(apdu::Command(0x00, 0x20, 0x00, reference, hash), false);
    } catch (const KeyBlocked&) {
        // The hash is wiped on each way out. A blocked PIN gets its own exception, while a blocked
        // key password stays KeyBlocked.
        qs::secureZero(&hash);
        if (reference == PIN_REFERENCE)
            throw PinBlocked();
        throw;
    } catch (...) {
        qs::secureZero(&hash);
        throw;
    }
    qs::secureZero(&hash);
}

void Pelmo2Key::verifyPassword(const KeyRecord& key, std::wstring_view password)
{
    verifyPassword(static_cast<std::uint8_t>(key.id() - 1), password);
}

void Pelmo2Key::changePassword(std::uint8_t reference, std::wstring_view newPassword)
{
    auto hash = makePasswordHash(newPassword);
    try {
        // The old password is not passed on, so the card must already allow the change: changePin
        // runs in a session, and generateKeyPair has just created the password file.
        changeReferenceData(reference, hash);
    } catch (...) {
        qs::secureZero(&hash);
        throw;
    }
    qs::secureZero(&hash);
}

void Pelmo2Key::changePassword(const KeyRecord& key, std::wstring_view newPassword)
{
    changePassword(static_cast<std::uint8_t>(key.id() - 1), newPassword);
}

void Pelmo2Key::setKey(const KeyRecord& key, std::wstring_view password)
{
    selectFile(DF_FILE_NAME.data(), false, select_file::BY_PATH_FROM_MF);
    verifyPassword(key, password);
    // Selected last, because getPublicKeyImpl and signHash name no key and work on the current
    // file.
    selectFile(inApplication(FileName(0x00, key.id())).data(), false, select_file::BY_PATH_FROM_MF);
}

ByteVector Pelmo2Key::getPublicKeyImpl(const KeyRecord&)
{
    return executeCommand(apdu::Command(0x00, 0x46, 0x01, 0x00), false).getData();
}

ByteVector Pelmo2Key::signatureFromCard(const ByteVector& answer)
{
    if (answer.empty() || answer.size() % 2 != 0)
        throw DeviceError(0, {});
    return reverseHalves(answer);
}

ByteVector Pelmo2Key::signHash(const KeyRecord&, const ByteVector& hash, const AlgorithmId&)
{
    // The card is given the hash with its last byte first, so 01 02 03 is sent as 03 02 01.
    const ByteVector reversed(hash.rbegin(), hash.rend());
    return signatureFromCard(
        executeCommand(apdu::Command(0x00, 0x2A, 0x9E, 0x9A, reversed), false).getData());
}

void Pelmo2Key::restoreEnvironment() noexcept
{
    try {
        executeCommand(apdu::Command(0x00, 0x22, 0xF3, 0x00), true);
    } catch (...) {
        // a card gone or refusing: nothing is left set on it that a next operation relies on
    }
}

void Pelmo2Key::setSecurityEnvironment(std::uint8_t keyReference, bool forVerification)
{
    // Clears what an earlier operation set before the new reference goes in; slot 7D for
    // verification is then sent as 83 01 7D.
    restoreEnvironment();
    executeCommand(apdu::Command(0x00, 0x22, 0xC1, 0xB6,
                                 ByteVector{static_cast<std::uint8_t>(forVerification ? 0x83 : 0x84), 0x01,
                                            keyReference}),
                   false);
}

void Pelmo2Key::setHashType(bool hashOnDevice)
{
    ByteVector data{0x80, 0x01, 0x11};
    if (hashOnDevice)
        data.insert(data.end(), {0x8B, 0x01, 0x02});
    executeCommand(apdu::Command(0x00, 0x22, 0xC1, 0xAA, data), false);
}

void Pelmo2Key::changePin(std::wstring_view pin)
{
    TokenSession session(this);
    // Dropped now and stored again at the end, so a failure in between leaves no cached PIN
    // instead of a wrong one.
    deleteCachedPin();
    if (hasPinCode()) {
        changePassword(PIN_REFERENCE, pin);
    } else {
        // The order matters: the password file is created while securityByte() is still 00, the
        // PIN is verified before the flag turns that to 7F, and rewriteKeysInfo() then recreates
        // the information files with 7F in their access bytes.
        createPasswordFile(PIN_REFERENCE);
        activateFile(FileName(0x00, PIN_REFERENCE));
        changePassword(PIN_REFERENCE, pin);
        verifyPassword(PIN_REFERENCE, pin);
        setHasPinCode(true);
        rewriteKeysInfo();
    }
    setCachedPin(pin);
}

std::vector<X509> Pelmo2Key::certificateList(CertType)
{
    throw FunctionNotImplemented();
}

ByteVector Pelmo2Key::importUserCertificate(const KeyRecord&, const ByteVector&)
{
    throw FunctionNotImplemented();
}

void Pelmo2Key::deleteUserCertificate(const KeyRecord&)
{
    throw FunctionNotImplemented();
}

void Pelmo2Key::importCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

void Pelmo2Key::deleteCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

std::vector<Pkcs7> Pelmo2Key::signByCert(const X509&, const std::vector<pkcs9::Attributes>&, bool)
{
    throw FunctionNotImplemented();
}

std::shared_ptr<KeyRecord> Pelmo2Key::findKeyByCertificate(const ByteVector&, bool)
{
    throw FunctionNotImplemented();
}

X509 Pelmo2Key::findCertificateByKey(const KeyRecord&)
{
    throw FunctionNotImplemented();
}
