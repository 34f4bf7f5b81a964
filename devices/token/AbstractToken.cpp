/*
 * Builds the APDUs for file access and sends them through the one SCardProvider that a token store
 * owns, turning "file not found" into a plain result where the caller allows it. Reading and
 * writing act on the card's current file, so a select or create has to come first. The code also
 * ties a store to its card: rememberCard keeps the identity read at construction, and confirmCard
 * compares it with the card now in the reader before any PIN is sent.
 */
#include "devices/token/AbstractToken.h"

#include "base/text/Hex.h"
#include "base/text/SecureZero.h"
#include "crypto/gost/Gost3411.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/token/TransportFailure.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>
#include <stdexcept>

namespace
{

// Below the 255 data bytes that a short APDU can carry.
constexpr std::size_t CHUNK = 240;
constexpr std::size_t MAX_WRITE = 65535;

} // namespace

AbstractToken::AbstractToken(std::string readerName)
    : provider_(std::string()), readerName_(std::move(readerName))
{
}

AbstractToken::~AbstractToken() = default;

void AbstractToken::connect()
{
    provider_.connect(readerName_);
}

void AbstractToken::disconnect() noexcept
{
    provider_.disconnect();
}

void AbstractToken::beginTransaction()
{
    provider_.beginTransaction();
}

void AbstractToken::endTransaction() noexcept
{
    provider_.endTransaction();
}

apdu::Response AbstractToken::executeCommand(const apdu::Command& command, bool noCheck)
{
    return provider_.executeCommand(command, noCheck);
}

apdu::Response AbstractToken::executeCommandAwaitingUser(const apdu::Command& command, bool noCheck)
{
    // A person reads what the device shows before confirming; the request front gives up on a request
    // after 300 s.
    constexpr std::chrono::milliseconds userTimeLimit{std::chrono::seconds(240)};
    // The limit belongs to the provider and would stay in force for later commands, so the
    // previous value is put back on success and on failure alike.
    const std::chrono::milliseconds usual = provider_.timeLimit();
    provider_.setTimeLimit(userTimeLimit);
    try {
        apdu::Response answer = provider_.executeCommand(command, noCheck);
        provider_.setTimeLimit(usual);
        return answer;
    } catch (...) {
        provider_.setTimeLimit(usual);
        throw;
    }
}

// P2 0C asks for no file description in the answer. Only FileNotFound can become false; other
// failures are thrown even when allowNotFound is set.
bool AbstractToken::selectFile(const ByteVector& idOrNameOrPath, bool allowNotFound,
                               select_file::SELECT_MODE mode)
{
    try {
        executeCommand(apdu::Command(0x00, 0xA4, mode, 0x0C, idOrNameOrPath), false);
        return true;
    } catch (const apdu::FileNotFound&) {
        if (!allowNotFound)
            throw;
        return false;
    }
}

FileMeta AbstractToken::getFileMeta(const FileName& file, select_file::SELECT_MODE mode)
{
    // P2 04 asks for the FCP template. The status is left unchecked here and tested below, where
    // only FileNotFound turns into an empty FileMeta.
    const auto response = executeCommand(apdu::Command(0x00, 0xA4, mode, 0x04, file.data()), true);
    try {
        response.check();
    } catch (const apdu::FileNotFound&) {
        return FileMeta();
    }
    return FileMeta(response.getData());
}

void AbstractToken::createFile(const ByteVector& fcp)
{
    executeCommand(apdu::Command(0x00, 0xE0, 0x00, 0x00, fcp), false);
}

void AbstractToken::createFile(std::string_view fcpHex)
{
    createFile(conv::hex_to_bytes(fcpHex));
}

void AbstractToken::activateFile(const FileName& file)
{
    if (file.data().empty())
        executeCommand(apdu::Command(0x00, 0x44, 0x00, 0x00), false);
    else
        executeCommand(apdu::Command(0x00, 0x44, 0x00, 0x00, file.data()), false);
}

bool AbstractToken::deleteFile(const FileName& file, bool allowNotFound)
{
    try {
        executeCommand(apdu::Command(0x00, 0xE4, 0x00, 0x00, file.data()), false);
        return true;
    } catch (const apdu::FileNotFound&) {
        if (!allowNotFound)
            throw;
        return false;
    }
}

// P1 01 sends the new value alone, without the old one, so the card must already have granted the
// right to change it.
void AbstractToken::changeReferenceData(std::uint8_t reference, const ByteVector& newData)
{
    executeCommand(apdu::Command(0x00, 0x24, 0x01, reference, newData), false);
}

ByteVector AbstractToken::readBinaryData(std::uint16_t count)
{
    ByteVector data;
    data.reserve(count);
    // The offset is split over P1 and P2. A count of 300 reads 240 bytes at 00 00 and then 60 at
    // 00 F0; a count of 0 sends nothing.
    for (std::size_t offset = 0; offset < count; offset += CHUNK) {
        const auto le = static_cast<std::int16_t>(std::min(CHUNK, count - offset));
        const auto piece = executeCommand(apdu::Command(0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8),
                                                        static_cast<std::uint8_t>(offset), le),
                                          false)
                               .getData();
        data.insert(data.end(), piece.begin(), piece.end());
    }
    return data;
}

void AbstractToken::writeBinaryData(const ByteVector& data)
{
    if (data.size() > MAX_WRITE)
        throw std::invalid_argument("Размер данных для записи не должен превышать 65535 байт");
    for (std::size_t offset = 0; offset < data.size(); offset += CHUNK) {
        const auto end = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), offset + CHUNK));
        executeCommand(apdu::Command(0x00, 0xD6, static_cast<std::uint8_t>(offset >> 8),
                                     static_cast<std::uint8_t>(offset),
                                     ByteVector(data.begin() + static_cast<std::ptrdiff_t>(offset), end)),
                       false);
    }
}

// The hash is the first eight bytes of the GOST R 34.11 digest of the encoded password. The
// encoded text and the full digest are wiped here; the returned bytes are the caller's to wipe.
ByteVector AbstractToken::makePasswordHash(std::wstring_view password) const
{
    auto text = getPasswordData(password);
    auto digest = gost3411Digest(text);
    qs::secureZero(&text);
    ByteVector hash(digest.begin(), digest.begin() + 8);
    qs::secureZero(&digest);
    return hash;
}

void AbstractToken::writeKeyInfoFile(const FileName&, const ByteVector&)
{
    throw FunctionNotImplemented();
}

void AbstractToken::writeKeyRecord(const TokenKeyRecord& record)
{
    // The key number becomes the second byte of the file name, so key 5 is kept in C0 05.
    writeKeyInfoFile(FileName(0xC0, record.id()), record.data(FORMAT_VERSION_1));
}

ByteVector AbstractToken::cardIdentity()
{
    return serialData();
}

void AbstractToken::rememberCard(ByteVector identity)
{
    identity_ = std::move(identity);
}

void AbstractToken::confirmCard()
{
    // Stays empty when the card refuses the question, which counts as a mismatch below. A
    // transport failure leaves before the cache is touched, so a card that was only pulled does
    // not cost the store its PIN.
    ByteVector seen;
    try {
        seen = cardIdentity();
    } catch (...) {
        // a pulled card or a stopped service is reported as such; a card that refuses the question is
        // not the one that answered it before
        if (isTransportFailure(std::current_exception()))
            throw;
    }
    // An empty remembered identity never matches, otherwise two empty answers would pass as the
    // same card. The cache is cleared before the throw, and the exception names the store's own
    // id, not that of the card found.
    if (identity_.empty() || seen != identity_) {
        clearCache();
        throw DeviceNotFound(id());
    }
}

bool checkDeviceInfo(const ByteVector& info)
{
    if (info.size() < 4)
        return false;
    // A0 00 01 05 is ready and A0 00 00 05 is not, while A0 01 00 00 passes because the third byte
    // counts only after A0 00.
    if (info[0] == 0xA0 && info[1] == 0x00)
        return info[2] != 0x00;
    return true;
}
