/*
 * Opens the token, identifies it and runs its PIN, password and signing commands. The constructor
 * reads the PIN flag, which later decides in login whether the user's PIN or the factory one is
 * presented. login leaves the key application selected, setKey then verifies the key's password
 * and selects its file, and the public-key and signature commands name no key themselves, so they
 * depend on that preparation. Password hashes are wiped from memory after use, on failure as well.
 */
#include "devices/vuderk/VUDerK.h"

#include "base/text/SecureZero.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/hardware/DeviceConstants.h"
#include "devices/token/TokenGuards.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"

namespace
{

constexpr std::uint8_t PIN_REFERENCE = 0x7F;
constexpr std::size_t MIN_SERIAL_BYTES = 12;
constexpr std::uint16_t SW_SUCCESS = 0x9000;
constexpr PACKAGE VUDER_PACKAGE = 201;
const ByteVector KEY_APPLICATION{'V', 'U', 'D', 'e', 'r', 'D', 'F'};
const ByteVector MASTER_FILE{0x3F, 0x00};

// The hash of a password, wiped when the scope ends.
class PasswordHash
{
  public:
    PasswordHash(const AbstractToken& token, std::wstring_view password)
        : bytes(token.makePasswordHash(password))
    {
    }
    ~PasswordHash() { qs::secureZero(&bytes); }
    // Copying is ruled out so that the hash lives in this one object, whose destructor wipes it.
    PasswordHash(const PasswordHash&) = delete;
    PasswordHash& operator=(const PasswordHash&) = delete;
    ByteVector bytes;
};

} // namespace

VUDerK::VUDerK(std::string readerName) : AbstractToken(std::move(readerName))
{
    TokenConnection connection(this);
    selectFile(DF_FILE_NAME.data(), false, select_file::BY_PATH_FROM_MF);
    const auto flag = executeCommand(apdu::Command(0x00, 0xCA, 0x00, 0x01), false);
    if (flag.getSw() != SW_SUCCESS)
        throw DeviceNotInitialized();
    const ByteVector data = flag.getData();
    if (data.empty())
        throw DeviceError(0, {});
    // The value 01 means a PIN is set; any other first byte counts as none.
    setHasPinCode(data[0] == 0x01);

    // serialData selects the master file, so the flag, read with the application DF selected, has
    // to come first.
    const ByteVector serial = serialData();
    rememberCard(serial);
    std::string id(serial.begin(), serial.end());
    // The card is remembered by its raw serial, the id is a cleaned form: the first hyphen goes,
    // and an odd length gets a leading zero. "12345-678901" becomes "12345678901" and then
    // "012345678901".
    if (const auto hyphen = id.find('-'); hyphen != std::string::npos)
        id.erase(hyphen, 1);
    if (id.size() % 2 != 0)
        id.insert(id.begin(), '0');
    setId(id);
    setDeviceInfo({crypto_types::VUDER, chip_types::CHIP_VUDER_K, VUDER_PACKAGE});
}

// Leaves the master file selected, so callers must select their own file again afterwards. A
// missing file and an answer under 12 bytes are both reported as an unformatted card.
ByteVector VUDerK::serialData()
{
    ByteVector serial;
    try {
        selectFile(MASTER_FILE, false, select_file::BY_FILE_ID);
        serial = executeCommand(apdu::Command(0x00, 0xCA, 0x00, 0xD1), false).getData();
    } catch (const apdu::FileNotFound&) {
        throw apdu::CardNotFormatted();
    }
    if (serial.size() < MIN_SERIAL_BYTES)
        throw apdu::CardNotFormatted();
    return serial;
}

ParamCodeMap VUDerK::getGost3410AlgParams() const
{
    // The codes don't follow the order of the OIDs: code 1 is 35.2 and code 2 is 35.1.
    // generateKeyPair adds the code to its P1.
    return {{1, "1.2.643.2.2.35.2"}, {2, "1.2.643.2.2.35.1"}, {3, "1.2.643.2.2.35.3"}};
}

void VUDerK::login(std::wstring_view pin)
{
    connect();
    beginTransaction();
    // The card is confirmed before the PIN is sent, and the key application is selected after it,
    // since PIN and password references are checked there.
    confirmCard();
    selectFile(KEY_APPLICATION, false, select_file::BY_DF_NAME);
    if (hasPinCode()) {
        const PasswordHash hash(*this, pin);
        verifyPasswordHash(PIN_REFERENCE, hash.bytes);
    } else {
        auto factoryPin = deviceconstants::vuderDefaultPin();
        try {
            verifyPasswordHash(PIN_REFERENCE, factoryPin);
        } catch (...) {
            qs::secureZero(&factoryPin);
            throw;
        }
        qs::secureZero(&factoryPin);
    }
}

void VUDerK::logout() noexcept
{
    endTransaction();
    disconnect();
}

void VUDerK::verifyPasswordHash(std::uint8_t reference, const ByteVector& hash)
{
    try {
        executeCommand(apdu::Command(0x00, 0x20, 0x00, reference, hash), false);
    } catch (const KeyBlocked&) {
        // Only a blocked user PIN becomes PinBlocked. Key passwords keep KeyBlocked, which the
        // search for a free slot catches to recognise a taken one.
        if (reference == PIN_REFERENCE)
            throw PinBlocked();
        throw;
    }
}

void VUDerK::verifyPassword(const KeyRecord& key, std::wstring_view password)
{
    const PasswordHash hash(*this, password);
    // The password of slot k lies at reference k - 1: key 6 is opened at reference 5.
    verifyPasswordHash(static_cast<std::uint8_t>(key.id() - 1), hash.bytes);
}

void VUDerK::changePassword(const KeyRecord& key, std::wstring_view newPassword)
{
    const PasswordHash hash(*this, newPassword);
    changeReferenceData(static_cast<std::uint8_t>(key.id() - 1), hash.bytes);
}

void VUDerK::setKey(const KeyRecord& key, std::wstring_view password)
{
    verifyPassword(key, password);
    // The path is relative to the current DF, so the key application must still be selected, as
    // login leaves it.
    selectFile(FileName(0x00, key.id()).data(), false, select_file::BY_PATH_FROM_DF);
}

void VUDerK::changePin(std::wstring_view pin)
{
    TokenSession session(this);
    // The old PIN is forgotten first and the new one cached only once the token has accepted it,
    // so a failure part-way leaves no PIN in the cache.
    deleteCachedPin();
    if (!hasPinCode()) {
        if (!selectFile(DF_FILE_NAME.data(), true, select_file::BY_FILE_ID))
            throw apdu::CardNotFormatted();
        try {
            executeCommand(apdu::Command(0x00, 0xDA, 0x00, 0x01, ByteVector{0x01}), false);
        } catch (const std::exception&) {
            throw DeviceError(0, {});
        }
    }
    // Setting the flag above selected the application DF; the PIN itself is changed in the key
    // application.
    selectFile(KEY_APPLICATION, false, select_file::BY_DF_NAME);
    const PasswordHash hash(*this, pin);
    changeReferenceData(PIN_REFERENCE, hash.bytes);
    setCachedPin(pin);
    // From here on login presents the user's PIN, and new information files get the PIN reference
    // in their access bytes.
    setHasPinCode(true);
}

ByteVector VUDerK::getPublicKeyImpl(const KeyRecord&)
{
    // The key argument is not used: the answer depends on the key file that setKey selected.
    return executeCommand(apdu::Command(0x00, 0x46, 0x01, 0x00), false).getData();
}

ByteVector VUDerK::signHash(const KeyRecord&, const ByteVector& hash, const AlgorithmId&)
{
    return executeCommand(apdu::Command(0x00, 0x2A, 0x9E, 0x9A, hash), false).getData();
}

void VUDerK::restoreEnvironment() noexcept
{
    try {
        executeCommand(apdu::Command(0x00, 0x22, 0xF3, 0x00), true);
    } catch (...) {
        // a token gone or refusing: the next session starts from a fresh connection anyway
    }
}

void VUDerK::setSecurityEnvironment(std::uint8_t keyReference, bool forVerification)
{
    // Starts from a reset environment, so nothing set for an earlier key carries over. Tag 84 then
    // names a private key and 83 a public one: signing with key 6 sends 84 01 06.
    restoreEnvironment();
    executeCommand(apdu::Command(0x00, 0x22, 0xC1, 0xB6,
                                 ByteVector{static_cast<std::uint8_t>(forVerification ? 0x83 : 0x84), 0x01,
                                            keyReference}),
                   false);
}

void VUDerK::setHashType(bool hashOnDevice)
{
    ByteVector data{0x80, 0x01, 0x11};
    // The second element is added only when the token is to hash the data itself.
    if (hashOnDevice)
        data.insert(data.end(), {0x8B, 0x01, 0x09});
    executeCommand(apdu::Command(0x00, 0x22, 0xC1, 0xAA, data), false);
}
