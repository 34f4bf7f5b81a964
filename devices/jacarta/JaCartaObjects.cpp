/*
 * Sends the applet commands that list, read, write and delete the card's objects, and builds key
 * generation, key passwords, signing and the key list on them. A private key has an odd id k and
 * its public key is expected at k + 1; the attributes of k hold the key record, the password hash
 * and the counter of failed tries. Generation checks the record's length, picks k, makes the pair
 * and sets the password, while the record itself is stored separately by writeKeyRecord. The key
 * list is later rebuilt from those stored records. Errors may be ignored for single reads and
 * deletions, but a transport failure is passed on even then.
 */
#include "devices/jacarta/JaCarta.h"

#include "base/text/SecureZero.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/token/TokenGuards.h"
#include "devices/token/TransportFailure.h"
#include "pki/algorithms/Gost3410Params.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>

using namespace jacarta_attributes;

namespace
{

// One instruction serves several operations, told apart by P1: 0x13 with 0x20 reads an attribute
// and with 0x30 writes it, 0x11 with 0x10 lists the objects and with 0x20 generates a key pair.
constexpr std::uint8_t INS_OBJECTS = 0x11;
constexpr std::uint8_t INS_OBJECT = 0x12;
constexpr std::uint8_t INS_ATTRIBUTE = 0x13;
constexpr std::uint8_t INS_SIGNATURE = 0x14;
// What readAttribute sends before the value's length comes back: object id and attribute id.
constexpr std::size_t ATTRIBUTE_ECHO = 6;
// The list answer has its entry count in bytes 1 and 2, high byte first. In each three-byte entry
// that follows, byte 1 is the object id and byte 2 its type.
constexpr std::size_t OBJECT_LIST_HEADER = 3;
constexpr std::size_t OBJECT_ENTRY = 3;
// Stored as the first byte of a key's password counter; the second byte counts the failed tries,
// so a new password starts at 10 00.
constexpr std::uint8_t PASSWORD_TRY_LIMIT = 0x10;
// The longest attribute value that comes back whole: the 255-byte answer of the transport also holds
// the echoed request, the value's length and the status word.
constexpr std::size_t MAX_READABLE_VALUE = 255 - ATTRIBUTE_ECHO - 2 - 2;

ByteVector objectRef(std::uint8_t objectId)
{
    return ByteVector{0x00, objectId};
}

// Object 200 and the attribute 74 65 6D 70 give 00 C8 74 65 6D 70, the six bytes counted by
// ATTRIBUTE_ECHO.
ByteVector attributeRef(std::uint8_t objectId, const JaCartaAttribute& attribute)
{
    return ByteVector{0x00, objectId, attribute[0], attribute[1], attribute[2], attribute[3]};
}

// Same length and content, in a time that does not depend on where they differ.
bool sameBytes(const ByteVector& a, const ByteVector& b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered with OR, so a later equal byte cannot clear an earlier mismatch;
    // volatile keeps the compiler from turning the loop into one that stops early.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = static_cast<std::uint8_t>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

// A card answer too short for what must be read from it.
[[noreturn]] void shortAnswer()
{
    // Code 0 tells this apart from an error that carries a status word of the card.
    throw DeviceError(0, {});
}

// The key-information attribute of a record: its key id, then the record. A value the card could not
// hand back would make the key unreadable (and, before, every key listing fail), so it is refused
// before anything is written.
ByteVector metaInformation(const TokenKeyRecord& record)
{
    // The id goes first because updateKeysInfoImpl takes byte 0 as the key id and hands on the
    // rest as the record.
    ByteVector value{static_cast<std::uint8_t>(record.id())};
    const ByteVector data = record.data(FORMAT_VERSION_1);
    value.insert(value.end(), data.begin(), data.end());
    // The limit is 255 - 6 - 2 - 2 = 245 bytes with the key id counted, so 245 passes and 246 is
    // refused.
    if (value.size() > MAX_READABLE_VALUE)
        throw std::invalid_argument("Имя ключа слишком длинное для этого токена");
    return value;
}

} // namespace

// The answer is the six echoed bytes, two length bytes and the value; the length bytes are
// skipped, not compared. An empty answer means there is no value and is no error. With
// ignoreErrors an empty result can also mean that the card refused the read or answered too
// briefly.
ByteVector JaCarta::readAttribute(std::uint8_t objectId, const JaCartaAttribute& attribute, bool ignoreErrors)
{
    try {
        const ByteVector data = appletCommand(INS_ATTRIBUTE, 0x20, attributeRef(objectId, attribute));
        if (data.empty())
            return {};
        // Eight bytes are an empty value; one to seven cannot hold the echo and the length.
        if (data.size() < ATTRIBUTE_ECHO + 2)
            shortAnswer();
        return ByteVector(data.begin() + ATTRIBUTE_ECHO + 2, data.end());
    } catch (...) {
        // A card that has gone must not pass for a missing attribute, or a key listing would
        // quietly come out short.
        if (!ignoreErrors || isTransportFailure(std::current_exception()))
            throw;
        return {};
    }
}

void JaCarta::writeAttribute(std::uint8_t objectId, const JaCartaAttribute& attribute,
                             const ByteVector& value)
{
    // The length is sent in two bytes; without this check 0x10000 would go out as 0.
    if (value.size() > 0xFFFF)
        throw std::invalid_argument("attribute value too long for the card");
    ByteVector data = attributeRef(objectId, attribute);
    data.push_back(static_cast<std::uint8_t>(value.size() >> 8));
    data.push_back(static_cast<std::uint8_t>(value.size()));
    data.insert(data.end(), value.begin(), value.end());
    try {
        appletCommand(INS_ATTRIBUTE, 0x30, data);
    } catch (...) {
        // The buffer holds a copy of the value, which may be a password hash, so it is wiped on
        // failure as well as on success.
        qs::secureZero(&data);
        throw;
    }
    qs::secureZero(&data);
}

void JaCarta::deleteObject(std::uint8_t objectId, bool ignoreErrors)
{
    try {
        appletCommand(INS_OBJECT, 0x30, objectRef(objectId));
    } catch (...) {
        // Only a refusal by the card can be ignored, such as for an object that does not exist.
        if (!ignoreErrors || isTransportFailure(std::current_exception()))
            throw;
    }
}

// Returns ids of one type in the card's order. With an attribute given, each object of that type
// costs one more read, and those where it is missing, empty or unreadable are left out.
std::vector<std::uint8_t> JaCarta::getObjectsIds(std::uint8_t type,
                                                 const std::optional<JaCartaAttribute>& attribute)
{
    const ByteVector data = appletCommand(INS_OBJECTS, 0x10);
    if (data.size() < OBJECT_LIST_HEADER)
        shortAnswer();
    const std::size_t count = std::size_t{data[1]} << 8 | data[2];
    // Checked before the loop indexes the entries: a count of 2 needs 3 + 2 * 3 = 9 bytes.
    if (data.size() < OBJECT_LIST_HEADER + count * OBJECT_ENTRY)
        shortAnswer();
    std::vector<std::uint8_t> ids;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = OBJECT_LIST_HEADER + i * OBJECT_ENTRY;
        if (data[at + 2] != type)
            continue;
        const std::uint8_t id = data[at + 1];
        if (!attribute || !readAttribute(id, *attribute, true).empty())
            ids.push_back(id);
    }
    return ids;
}

// The card picks the id and returns it in byte 1 of the answer.
std::uint8_t JaCarta::createPublicKey()
{
    const ByteVector data = appletCommand(INS_OBJECT, 0x20, ByteVector{JACARTA_PUBLIC_KEY});
    if (data.size() < 2)
        shortAnswer();
    return data[1];
}

// Finds the lowest free odd id. For 7, 1, 3 the sorted walk moves next from 1 to 3 to 5, then
// stops at 7 and returns 5.
std::uint8_t JaCarta::getNextKeyId()
{
    auto ids = getObjectsIds(JACARTA_PRIVATE_KEY, std::nullopt);
    std::sort(ids.begin(), ids.end());
    // Wider than a byte on purpose: after 255 it becomes 257, which a byte would wrap to 1, an id
    // already taken.
    unsigned next = 1;
    for (const auto id : ids) {
        if (id > next)
            break;
        // Steps of two leave the even id after each private key for its public key.
        if (id == next)
            next += 2;
    }
    // Past 255 every odd id is taken: the card is full.
    if (next > 0xFF)
        throw CardIsFull();
    return static_cast<std::uint8_t>(next);
}

// Resets the counter, then stores the new hash. If the second write fails on a new key,
// verifyPassword finds no hash and denies access.
void JaCarta::changePassword(std::uint8_t keyId, std::wstring_view password)
{
    writeAttribute(keyId, ATTR_PASS_COUNTER, ByteVector{PASSWORD_TRY_LIMIT, 0x00});
    ByteVector hash = makePasswordHash(password);
    try {
        writeAttribute(keyId, ATTR_PASS_HASH, hash);
    } catch (...) {
        qs::secureZero(&hash);
        throw;
    }
    qs::secureZero(&hash);
}

void JaCarta::changePassword(const KeyRecord& key, std::wstring_view newPassword)
{
    changePassword(static_cast<std::uint8_t>(key.id()), newPassword);
}

// The hash is compared here rather than on the card, so this method also keeps the count of failed
// tries. It must run inside an open session, as it sends its commands directly.
void JaCarta::verifyPassword(const KeyRecord& key, std::wstring_view password)
{
    const auto k = static_cast<std::uint8_t>(key.id());
    ByteVector counter = readAttribute(k, ATTR_PASS_COUNTER, false);
    // Limit and failed tries: anything shorter is no counter at all.
    if (counter.size() < 2)
        throw AccessDenied();
    // Comes before the hash is read, so a blocked key gives no answer about the password, even a
    // right one.
    if (counter[0] <= counter[1])
        throw KeyBlocked();
    ByteVector stored = readAttribute(k, ATTR_PASS_HASH, false);
    if (stored.empty())
        throw AccessDenied();
    ByteVector computed = makePasswordHash(password);
    const bool equal = sameBytes(stored, computed);
    qs::secureZero(&stored);
    qs::secureZero(&computed);
    if (!equal) {
        // From 10 00 a wrong password leaves 10 01 and reports 16 - 1 = 15 tries. The count is
        // written before the throw so that it outlasts this call.
        ++counter[1];
        writeAttribute(k, ATTR_PASS_COUNTER, counter);
        throw InvalidPassword(counter[0] - counter[1]);
    }
    // A right password clears earlier failures; the write is saved when there were none.
    if (counter[1] != 0) {
        counter[1] = 0;
        writeAttribute(k, ATTR_PASS_COUNTER, counter);
    }
}

// Nothing is selected on the card: signHash names the key by its id in the command itself.
void JaCarta::setKey(const KeyRecord& key, std::wstring_view password)
{
    verifyPassword(key, password);
}

ByteVector JaCarta::getPublicKeyImpl(const KeyRecord& key)
{
    // The public key of private key 1 is read from object 2.
    return readAttribute(static_cast<std::uint8_t>(key.id() + 1), ATTR_PUBLIC_KEY_DATA, false);
}

ByteVector JaCarta::signHash(const KeyRecord& key, const ByteVector& hash, const AlgorithmId&)
{
    ByteVector data{0x00, static_cast<std::uint8_t>(key.id())};
    data.insert(data.end(), hash.begin(), hash.end());
    ByteVector signature = appletCommand(INS_SIGNATURE, 0x10, data);
    // No signature is a failure, never an empty signature handed on as made.
    if (signature.empty())
        shortAnswer();
    return signature;
}

std::uint8_t JaCarta::generateKeyPairImpl(std::uint8_t keyId, std::string_view paramSetOid)
{
    const std::uint8_t code = getGost3410AlgParamsId(paramSetOid, getGost3410AlgParams());
    const ByteVector data = appletCommand(INS_OBJECTS, 0x20, ByteVector{code});
    // An answer under two bytes counts as id 0, which never equals an odd id from getNextKeyId and
    // so fails below. On a mismatch the objects the card made are left there.
    const std::uint8_t given = data.size() >= 2 ? data[1] : 0;
    if (given != keyId)
        throw DeviceError(0, {});
    return keyId;
}

void JaCarta::deleteKeyImpl(std::uint8_t keyId)
{
    deleteObject(keyId, false);
    deleteObject(static_cast<std::uint8_t>(keyId + 1), false);
}

std::shared_ptr<TokenKeyRecord> JaCarta::generateKeyPair(std::string_view alias, std::uint16_t systemId,
                                                         const AlgorithmId& signAlgorithm,
                                                         std::string_view paramSetOid,
                                                         std::wstring_view password)
{
    // Called only for its exception, so an alias that is too long is refused before a key exists.
    // The id takes one byte whatever its value, so 0 will do here.
    metaInformation(TokenKeyRecord(alias, systemId, 0, signAlgorithm, paramSetOid, getGost3410AlgParams(), 0,
                                   cryptoType()));
    const std::uint8_t k = getNextKeyId();
    generateKeyPairImpl(k, paramSetOid);
    changePassword(k, password);
    // deleteKey later takes the password from this cache.
    setCachedPassword(alias, password);
    return std::make_shared<TokenKeyRecord>(alias, systemId, 0, signAlgorithm, paramSetOid,
                                            getGost3410AlgParams(), k, cryptoType());
}

void JaCarta::writeKeyRecord(const TokenKeyRecord& record)
{
    writeAttribute(static_cast<std::uint8_t>(record.id()), ATTR_META_INF, metaInformation(record));
}

// The password is checked before anything is deleted, so a wrong or missing one leaves both
// objects in place. The list is then rebuilt from the card.
void JaCarta::deleteKey(const KeyRecord& key)
{
    TokenSession session(this);
    verifyPassword(key, getCachedPassword(key.alias()).view());
    deleteKeyImpl(static_cast<std::uint8_t>(key.id()));
    deleteCachedPassword(key.alias());
    updateKeysInfoImpl();
}

void JaCarta::updateKeysInfoImpl()
{
    clearKeysList();
    for (const auto id : getObjectsIds(JACARTA_PRIVATE_KEY, std::nullopt)) {
        // Errors are ignored so that one unreadable record hides only its own key. The id comes
        // from the value's first byte, not from the object list.
        const ByteVector value = readAttribute(id, ATTR_META_INF, true);
        if (value.empty())
            continue;
        addKeyToList(value[0], ByteVector(value.begin() + 1, value.end()), true, true, true);
    }
}
