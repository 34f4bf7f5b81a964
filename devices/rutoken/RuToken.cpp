/*
 * Drives the token with raw APDUs for opening, PIN and key passwords, signing, verification and
 * self-tests, and hands certificate work to a PKCS#11 view. The constructor records the card's
 * identity, and login confirms that identity before the PIN is sent. Signing depends on state held
 * in the token: the key's password is verified by setKey, setSecurityEnvironment names the key,
 * and signHash then sends the hash alone. Numbers cross the boundary with each half reversed, so
 * values are turned round on the way in and out. Buffers holding passwords are wiped on both the
 * normal and the error paths.
 */
#include "devices/rutoken/RuToken.h"

#include "base/text/Convert.h"
#include "base/text/Encoding.h"
#include "base/text/SecureZero.h"
#include "base/text/Strings.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/token/TokenGuards.h"
#include "devices/token/TransportFailure.h"
#include "pkcs11/rutoken/RuTokenView.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/PublicKey.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace
{

constexpr std::uint8_t INITIALISED_STATE = 0x19;
constexpr std::size_t SERIAL_BYTES = 8;
// The largest 32-bit number, 4294967295, has ten digits, so shorter ones are padded to this width.
constexpr std::size_t ID_DIGITS = 10;
constexpr PACKAGE RUTOKEN_PACKAGE = 101;
// 64 bytes, two halves of 32 each, for a signature or a public key.
constexpr std::int16_t KEY_ANSWER = 0x40;
constexpr std::int16_t SELF_TEST_ANSWER = 4;
constexpr std::int16_t MODEL_ANSWER = 0x0C;

// The PIN keeps its plain id 2, while a key's local password gets the top bit: key 3 becomes 0x83.
std::uint8_t passwordReference(std::uint8_t id)
{
    return id == RuToken::pinFileId() ? id : static_cast<std::uint8_t>(0x80 | id);
}

// A signature or public key from the token: each half reversed; DeviceError (status 0) for an empty
// or odd answer, which has no halves.
ByteVector fromToken(const ByteVector& answer)
{
    if (answer.empty() || answer.size() % 2 != 0)
        throw DeviceError(0, {});
    return reverseHalves(answer);
}

} // namespace

RuToken::RuToken(std::string readerName) : AbstractToken(std::move(readerName))
{
    TokenConnection connection(this);
    const ByteVector state = executeCommand(apdu::Command(0x00, 0xCA, 0x01, 0x83, 4), false).getData();
    // The emptiness test must come first, since state[0] of an empty answer would read out of
    // bounds.
    if (state.empty() || state[0] != INITIALISED_STATE)
        throw DeviceNotInitialized();
    setHasPinCode(true);
    const ByteVector serial = serialData();
    if (serial.size() < SERIAL_BYTES)
        throw DeviceError(0, {});
    // Bytes 4 to 7 are taken with the highest first: 00 12 D6 87 is 1234567, giving the id
    // "0001234567". The widening to 32 bits keeps the shift by 24 out of the sign bit of an int.
    const std::uint32_t number = std::uint32_t{serial[4]} << 24 | std::uint32_t{serial[5]} << 16 |
                                 std::uint32_t{serial[6]} << 8 | serial[7];
    setId(qs::addLeadingZero(conv::int_to_str(number), ID_DIGITS));
    // Built from the serial already read, by the same helper cardIdentity uses, so both give the
    // same bytes for the same token. It needs the connection opened above.
    rememberCard(identityWith(serial));
    setDeviceInfo({crypto_types::RUTOKEN, chip_types::CHIP_RUTOKEN_ECP, RUTOKEN_PACKAGE});
}

ByteVector RuToken::makePasswordHash(std::wstring_view password) const
{
    std::string text = encoding::utf16_to_cp1251(password);
    ByteVector bytes(text.begin(), text.end());
    // The intermediate text is wiped here; the returned bytes still hold the password, and wiping
    // them is the caller's duty.
    qs::secureZero(text.data(), text.size());
    return bytes;
}

ByteVector RuToken::serialData()
{
    return executeCommand(apdu::Command(0x00, 0xCA, 0x01, 0x81, 8), false).getData();
}

ByteVector RuToken::cardIdentity()
{
    return identityWith(serialData());
}

ByteVector RuToken::identityWith(ByteVector serial)
{
    // The whole serial (the store id shows only its last four bytes) and the token's model data.
    ByteVector identity = std::move(serial);
    // The size is taken before the byte is appended, so it counts the serial alone: an 8-byte
    // serial is followed by 0x08 and then the model data.
    identity.push_back(static_cast<std::uint8_t>(identity.size()));
    // A refused model query is tolerated, but a transport failure must be passed on. Otherwise a
    // lost connection would yield a shorter identity, and the same token would look like a
    // different one.
    try {
        const ByteVector model = executeCommand(apdu::Command(0x00, 0xCA, 0x01, 0x89, MODEL_ANSWER), false).getData();
        identity.insert(identity.end(), model.begin(), model.end());
    } catch (...) {
        // a token without model data is told apart by its serial alone
        if (isTransportFailure(std::current_exception()))
            throw;
    }
    return identity;
}

ParamCodeMap RuToken::getGost3410AlgParams() const
{
    // These codes go into the key objects at generation and into tag 80 of the request in
    // verifySign.
    return {{0x10, "1.2.643.2.2.35.0"},
            {0x20, "1.2.643.2.2.35.1"},
            {0x30, "1.2.643.2.2.35.2"},
            {0x40, "1.2.643.2.2.35.3"}};
}

void RuToken::resetRights()
{
    executeCommand(apdu::Command(0x80, 0x40, 0x00, 0x00), false);
}

void RuToken::login(std::wstring_view pin)
{
    connect();
    beginTransaction();
    // The card is confirmed before the PIN is sent, so a token swapped into the reader neither
    // receives it nor loses a try. Earlier rights are dropped next, so that the session starts
    // from the PIN alone.
    confirmCard();
    resetRights();
    verifyPassword(pinFileId(), pin);
}

void RuToken::logout() noexcept
{
    // The method is noexcept, so an exception escaping from the reset would end the program.
    try {
        resetRights();
    } catch (...) {
        // a token gone keeps no rights; the transaction and connection still end below
    }
    endTransaction();
    disconnect();
}

void RuToken::handlePasswordError(std::uint8_t reference)
{
    try {
        // A VERIFY without data spends no try and only asks for the state. The argument is the
        // reference, not the id: 0x02 turns KeyBlocked into PinBlocked, while 0x83 for key 3
        // leaves it as it is.
        executeCommand(apdu::Command(0x00, 0x20, 0x00, reference), false);
    } catch (const KeyBlocked&) {
        if (reference == passwordReference(pinFileId()))
            throw PinBlocked();
        throw;
    }
}

void RuToken::verifyPassword(std::uint8_t id, std::wstring_view password)
{
    const std::uint8_t reference = passwordReference(id);
    auto bytes = makePasswordHash(password);
    try {
        executeCommand(apdu::Command(0x00, 0x20, 0x00, reference, bytes), false);
    } catch (const InvalidPassword&) {
        // Wiped before the tries query, because that call usually leaves by an exception and would
        // skip a later wipe.
        qs::secureZero(&bytes);
        handlePasswordError(reference);
        // The tries query answered success: the refused password still must not pass.
        throw;
    } catch (const KeyBlocked&) {
        // The last try spent by this very VERIFY blocks the PIN as surely as the tries query says so.
        qs::secureZero(&bytes);
        if (id == pinFileId())
            throw PinBlocked();
        throw;
    } catch (...) {
        qs::secureZero(&bytes);
        throw;
    }
    qs::secureZero(&bytes);
}

void RuToken::verifyPassword(const KeyRecord& key, std::wstring_view password)
{
    verifyPassword(key.id(), password);
}

void RuToken::changePassword(std::uint8_t id, std::wstring_view password)
{
    // A key's password object is selected by path first, and the change below then uses reference
    // 0x00 for the selected object. The PIN needs no selection, as its own id serves as the
    // reference.
    if (id != pinFileId())
        selectFile(ByteVector{0x10, 0x00, 0x10, 0x00, 0x60, 0x05, 0x00, id}, false,
                   select_file::BY_PATH_FROM_MF);
    auto bytes = makePasswordHash(password);
    const auto length = static_cast<std::uint8_t>(bytes.size());
    // Six head bytes precede the password, and both length bytes repeat its size: "pw" gives 80 02
    // 00 02 A5 02 70 77.
    ByteVector data(6 + bytes.size());
    const std::uint8_t head[] = {0x80, 0x02, 0x00, length, 0xA5, length};
    std::copy(std::begin(head), std::end(head), data.begin());
    std::copy(bytes.begin(), bytes.end(), data.begin() + 6);
    qs::secureZero(&bytes);
    try {
        changeReferenceData(id == pinFileId() ? id : 0x00, data);
    } catch (...) {
        qs::secureZero(&data);
        throw;
    }
    qs::secureZero(&data);
}

void RuToken::changePassword(const KeyRecord& key, std::wstring_view newPassword)
{
    changePassword(key.id(), newPassword);
}

void RuToken::changePin(std::wstring_view pin)
{
    TokenSession session(this);
    // The cached PIN is dropped before the change and the new one stored only after it, so a
    // change that throws leaves no PIN of uncertain value in the cache.
    deleteCachedPin();
    changePassword(pinFileId(), pin);
    setCachedPin(pin);
}

void RuToken::setKey(const KeyRecord& key, std::wstring_view password)
{
    verifyPassword(key.id(), password);
}

void RuToken::setSecurityEnvironment(std::uint8_t keyReference, bool)
{
    // The old environment is cleared before the new one is set. Tag 84 carries the key reference,
    // 84 01 03 for key 3, and this is the only place where the signing key is named to the token.
    executeCommand(apdu::Command(0x00, 0x22, 0xF4, 0x00), false);
    executeCommand(
        apdu::Command(0x00, 0x22, 0x41, 0xB6, ByteVector{0x95, 0x01, 0x40, 0x84, 0x01, keyReference}), false);
}

ByteVector RuToken::getPublicKeyImpl(const KeyRecord& key)
{
    return fromToken(executeCommand(apdu::Command(0x00, 0x46, 0x81, key.id(), KEY_ANSWER), false).getData());
}

ByteVector RuToken::signHash(const KeyRecord&, const ByteVector& hash, const AlgorithmId&)
{
    // The hash is reversed as a whole, 01 02 03 going out as 03 02 01, unlike the answer, which is
    // reversed half by half.
    const ByteVector reversed(hash.rbegin(), hash.rend());
    return fromToken(
        executeCommand(apdu::Command(0x00, 0x2A, 0x9E, 0x9A, reversed, KEY_ANSWER), false).getData());
}

bool RuToken::verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                         const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian)
{
    const ByteVector hash = digest(data, getDigestAlgorithm(algorithm), ENDIAN_0, gost3411::paramSet(endian));
    // Reversing the halves a second time restores the token's own order, so values returned by
    // signHash and getPublicKeyImpl can be passed straight in.
    const ByteVector s = reverseHalves(signature);
    const ByteVector p = reverseHalves(publicKey);
    // A one-byte length cannot carry more: a longer item would wrap it, and its tail would be read as
    // further items (another public key among them).
    if (hash.size() > 0xFF || s.size() > 0xFF || p.size() > 0xFF)
        throw std::invalid_argument("signature or public key too long for the token");
    const std::uint8_t code = getGost3410AlgParamsId(paramSetOid, getGost3410AlgParams());
    ByteVector request;
    // Each item is a tag, a one-byte length and the value. A 32-byte hash with a 64-byte signature
    // and key takes 34 + 66 + 66 bytes, and the parameter code adds 3, making 169.
    for (const auto& [tag, item] : {std::pair{0x9A, &hash}, std::pair{0x9E, &s}, std::pair{0x9C, &p}}) {
        request.push_back(static_cast<std::uint8_t>(tag));
        request.push_back(static_cast<std::uint8_t>(item->size()));
        request.insert(request.end(), item->begin(), item->end());
    }
    request.insert(request.end(), {0x80, 0x01, code});

    TokenSession session(this);
    try {
        // Only WrongSign means a false signature; other errors propagate, so a failed command is
        // not mistaken for a mismatch.
        executeCommand(apdu::Command(0x00, 0x2A, 0x00, 0xA8, request), false);
        return true;
    } catch (const apdu::rutoken::WrongSign&) {
        return false;
    }
}

bool RuToken::validate()
{
    TokenConnection connection(this);
    try {
        for (const std::uint8_t test : {0x00, 0x21, 0x22, 0x23, 0x31}) {
            // Tests 00 and 31 ask for a four-byte answer, while 21 to 23 report through the status
            // word alone.
            if (test == 0x00 || test == 0x31)
                executeCommand(apdu::Command(0x80, 0x7E, test, 0x00, SELF_TEST_ANSWER), false);
            else
                executeCommand(apdu::Command(0x80, 0x7E, test, 0x00), false);
        }
    } catch (const apdu::rutoken::CheckSumFailed&) {
        return false;
    } catch (const apdu::rutoken::DataNotFound&) {
        return false;
    }
    const ByteVector zeros(4, 0x00);
    const ByteVector first =
        executeCommand(apdu::Command(0x80, 0x7E, 0x10, 0x00, SELF_TEST_ANSWER), false).getData();
    const ByteVector second =
        executeCommand(apdu::Command(0x80, 0x7E, 0x11, 0x00, SELF_TEST_ANSWER), false).getData();
    // The comparison covers length too, so a short or empty answer also counts as a failed test.
    return first == zeros && second == zeros;
}

std::shared_ptr<pkcs11::RuToken> RuToken::createPkcs11Session()
{
    auto view = std::make_shared<pkcs11::RuToken>(name());
    if (!view->isPinSet()) {
        // The PIN is about to go to whatever token sits in the reader.
        {
            // The inner block closes this connection before the PIN passes through the view, which
            // works by reader name.
            TokenConnection connection(this);
            confirmCard();
        }
        view->setPin(getCachedPin().view());
    }
    return view;
}

std::vector<X509> RuToken::certificateList(CertType type)
{
    // A view is made for this call and released once the list has been returned.
    return createPkcs11Session()->certificates(type);
}

std::vector<Pkcs7> RuToken::signByCert(const X509& certificate, const std::vector<pkcs9::Attributes>& attributes,
                                       bool endian)
{
    return createPkcs11Session()->signByCert(certificate, attributes, endian);
}

// This and the three methods below refuse before any command reaches the token.
ByteVector RuToken::importUserCertificate(const KeyRecord&, const ByteVector&)
{
    throw FunctionNotImplemented();
}

void RuToken::deleteUserCertificate(const KeyRecord&)
{
    throw FunctionNotImplemented();
}

void RuToken::importCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

void RuToken::deleteCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}
