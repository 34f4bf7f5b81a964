// The stand-in Rutoken library: a slot per reader that holds a Rutoken card, the standard functions of
// the test module frame with their results computed here, and the vendor's extended token information.
// The card keeps the PIN, the objects and the key pairs, and signs and agrees keys; hashes, content
// encryption and key wrapping run on the host with OpenSSL.
#include "platform/rutoken/ObjectCodec.h"
#include "platform/rutoken/RutokenCard.h"
#include "platform/rutoken/SoftCrypto.h"
#include "testing/p11frame/frame.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>

// C linkage and default visibility let an application find the entry points by their plain names,
// even in a library built with hidden symbols.
#define RT_EXPORT extern "C" __attribute__((visibility("default")))

namespace rtstandin
{
namespace
{

using p11frame::Frame;
using p11frame::Operation;
using p11frame::Session;

constexpr CK_MECHANISM_TYPE GOST512_KEY_PAIR_GEN = 0xD4321005;
constexpr CK_MECHANISM_TYPE GOST512_SIGN = 0xD4321006;
constexpr CK_MECHANISM_TYPE GOST2012_DERIVE = 0xD4321007;
constexpr CK_MECHANISM_TYPE GOST12_256_DIGEST = 0xD4321012;
constexpr CK_MECHANISM_TYPE GOST12_512_DIGEST = 0xD4321013;
constexpr CK_KEY_TYPE GOST512_KEY = 0xD4321003;
// The card's number of the key pair behind a key object (two bytes, big-endian).
constexpr CK_ATTRIBUTE_TYPE CARD_KEY_NUMBER = 0x8D000001;
// The size and byte offsets of the structure that C_EX_GetTokenInfoExtended fills. A field written
// at an offset must end within INFO_SIZE.
constexpr std::size_t INFO_SIZE = 240;
constexpr std::size_t INFO_FLAGS = 40;
constexpr std::size_t INFO_SERIAL = 116;
constexpr std::size_t INFO_CLASS = 208;
constexpr CK_ULONG PIN_NOT_DEFAULT = 0x08;
constexpr CK_ULONG CLASS_ECP = 1;

// What is known of one reader's card. The entry outlives a pulled card, so the reader keeps its
// slot number; scanReaders replaces the serial when another card appears.
struct TokenSlot {
    std::string reader;
    Bytes serial;
    bool loggedIn = false;
    // Held from login to logout, because withCard opens a new connection for each operation and
    // presents the PIN again.
    Bytes pin;
};

// Complements the frame's own sessions and objects, and is keyed by the frame's handles. The entry
// points use it under the frame's mutex, and code that removes a frame object or session has to
// remove its entries here too.
struct State {
    std::map<CK_SLOT_ID, TokenSlot> slots;
    // Objects the card keeps: frame handle -> the card's handle.
    std::map<CK_OBJECT_HANDLE, std::uint16_t> onCard;
    // The mechanism parameter of each session's current operation.
    std::map<CK_SESSION_HANDLE, Bytes> parameters;
    // Results computed for a two-call output function, until delivered.
    std::map<CK_SESSION_HANDLE, Bytes> pending;
    // frameList stays as the frame made it, so the functions here can call through to it. list is
    // the table given to applications; calling through that one instead would recurse.
    CK_FUNCTION_LIST frameList{};
    CK_FUNCTION_LIST list{};
};

// Allocated once and not deleted, so no destructor runs at exit while a late call may still use
// it.
State& state()
{
    static State* made = new State;
    return *made;
}

Frame& frame()
{
    return Frame::current();
}

// The frame's answers for the two-call output functions come from the results computed here.
class StandInFrame : public Frame
{
  public:
    StandInFrame()
    {
        // PKCS#11 text fields are padded with blanks and carry no terminating NUL; the text is
        // exactly 20 characters.
        std::memset(info.libraryDescription, ' ', sizeof info.libraryDescription);
        std::memcpy(info.libraryDescription, "Rutoken ECP stand-in", 20);
    }
    // The frame's own input is ignored: deliver has already placed the finished result in pending
    // before the frame asks for it.
    Bytes output(const std::string&, Session& session, const Bytes&) override { return pendingOf(session); }
    CK_ULONG announcedLength(const std::string&, Session& session, const Bytes&) override
    {
        return pendingOf(session).size();
    }

  private:
    // Finds the session's handle by comparing addresses, since the frame passes the session
    // without it. This works only for a reference to the element inside sessions, not for a copy.
    // No pending result gives empty bytes.
    Bytes pendingOf(Session& session)
    {
        for (auto& [handle, opened] : sessions) {
            if (&opened == &session) {
                const auto found = state().pending.find(handle);
                return found == state().pending.end() ? Bytes() : found->second;
            }
        }
        return {};
    }
};

// Text longer than the field is cut, and shorter text leaves blanks behind it. No NUL is written.
void blankPadded(unsigned char* field, std::size_t size, const std::string& text)
{
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Keeps the value in the host's byte order and width, the form in which PKCS#11 passes numeric
// attributes.
Bytes number(CK_ULONG value)
{
    Bytes out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

// Bytes of another size give nothing. Callers pass empty bytes for a missing attribute, so a
// comparison with a class or key type is then simply false.
std::optional<CK_ULONG> numberOf(const Bytes& bytes)
{
    if (bytes.size() != sizeof(CK_ULONG))
        return std::nullopt;
    CK_ULONG value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// Reverses the bytes of each coordinate but keeps X before Y: 1 2 3 4 becomes 2 1 4 3. It converts
// between the little-endian points of PKCS#11 and the card's big-endian ones; for an even length a
// second run restores the input.
Bytes reverseHalves(Bytes point)
{
    const auto middle = point.begin() + static_cast<long>(point.size() / 2);
    std::reverse(point.begin(), middle);
    std::reverse(middle, point.end());
    return point;
}

// Swaps the halves without touching the byte order inside them: 1 2 3 4 becomes 3 4 1 2. Applied
// twice to an even length it gives the input back, so signing and verifying both use it.
Bytes exchangeHalves(const Bytes& in)
{
    const std::size_t half = in.size() / 2;
    Bytes out(in.begin() + static_cast<long>(half), in.end());
    out.insert(out.end(), in.begin(), in.begin() + static_cast<long>(half));
    return out;
}

std::string hexText(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// The pointer leads into the frame's own table and must not be used after the object is erased.
p11frame::Object* objectOf(CK_OBJECT_HANDLE handle)
{
    const auto found = frame().objects.find(handle);
    return found == frame().objects.end() ? nullptr : &found->second;
}

// A missing object and a missing attribute both give nothing, whereas an attribute that is present
// but empty gives empty bytes.
std::optional<Bytes> attributeOf(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type)
{
    const p11frame::Object* object = objectOf(handle);
    if (object == nullptr)
        return std::nullopt;
    const auto found = object->attributes.find(type);
    return found == object->attributes.end() ? std::nullopt : std::optional<Bytes>(found->second);
}

// Absent values and values that are not exactly one byte count as false.
bool isTrue(const std::optional<Bytes>& value)
{
    return value && value->size() == 1 && (*value)[0] != 0;
}

// The first entry of the type wins. An entry with a null pointer counts as present but empty,
// which is different from nothing for an absent one.
std::optional<Bytes> templateValue(const CK_ATTRIBUTE* attributes, CK_ULONG count, CK_ATTRIBUTE_TYPE type)
{
    for (CK_ULONG i = 0; i < count; ++i) {
        if (attributes[i].type == type) {
            const auto* value = static_cast<const unsigned char*>(attributes[i].pValue);
            return value == nullptr ? Bytes() : Bytes(value, value + attributes[i].ulValueLen);
        }
    }
    return std::nullopt;
}

// Nothing for objects that have no key pair on the card, such as secret keys or imported public
// keys. The bytes 01 02 give key number 258.
std::optional<std::uint16_t> cardKeyOf(CK_OBJECT_HANDLE handle)
{
    const auto value = attributeOf(handle, CARD_KEY_NUMBER);
    if (!value || value->size() != 2)
        return std::nullopt;
    return static_cast<std::uint16_t>(((*value)[0] << 8) | (*value)[1]);
}

// The GOST parameter-set code of the card's key generation for a DER object identifier.
std::optional<std::uint8_t> paramCode(const Bytes& der)
{
    // Several identifiers may share a code: both 35.1 and 36.0 give 2. Codes from 9 upwards are
    // the 512-bit sets, a boundary that keyRequest relies on.
    static const std::pair<const char*, std::uint8_t> table[] = {
        {"1.2.643.2.2.35.1", 2},    {"1.2.643.2.2.35.2", 1},    {"1.2.643.2.2.35.3", 3},
        {"1.2.643.2.2.36.0", 2},    {"1.2.643.2.2.36.1", 3},    {"1.2.643.7.1.2.1.1.1", 5},
        {"1.2.643.7.1.2.1.2.1", 9}, {"1.2.643.7.1.2.1.2.2", 10}, {"1.2.643.7.1.2.1.2.3", 11},
    };
    for (const auto& [oid, code] : table) {
        // Templates carry the identifier in DER, so the dotted text is encoded and the bytes are
        // compared.
        if (derOid(oid) == der)
            return code;
    }
    return std::nullopt;
}

// A card connection for one operation; the PIN of a logged-in slot is presented again first, since
// another program may have reset the card's access rights meanwhile.
CK_RV withCard(CK_SLOT_ID slotId, bool needsLogin, const std::function<CK_RV(RutokenCard&)>& work)
{
    const auto found = state().slots.find(slotId);
    if (found == state().slots.end())
        return CKR_SLOT_ID_INVALID;
    TokenSlot& slot = found->second;
    if (needsLogin && !slot.loggedIn)
        return CKR_USER_NOT_LOGGED_IN;
    // The connection lives until this function returns, so work must not call withCard again or
    // keep the reference.
    RutokenCard card(slot.reader);
    // A silent card is also not connected, so this test has to come first to give the right error.
    if (card.silent())
        return CKR_DEVICE_ERROR;
    if (!card.connected())
        return CKR_DEVICE_REMOVED;
    // The PIN is presented whenever the slot is logged in, so that public operations see private
    // objects too. Its refusal stops the work only if needsLogin is set; the order of the
    // conditions matters, as verifyPin has to run in both cases.
    if (slot.loggedIn && card.verifyPin(slot.pin) != 0x9000 && needsLogin)
        return card.silent() ? CKR_DEVICE_ERROR : CKR_USER_NOT_LOGGED_IN;
    const CK_RV rv = work(card);
    // A card that stopped answering midway: whatever the work made of its missing answers is not the result.
    return card.silent() ? CKR_DEVICE_ERROR : rv;
}

// On failure slot keeps the caller's value, so the result code has to be checked before slot is
// used.
CK_RV slotOfSession(CK_SESSION_HANDLE handle, CK_SLOT_ID& slot)
{
    const Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    slot = session->slot;
    return CKR_OK;
}

// Writes a card-kept object again after a change.
CK_RV storeObject(CK_OBJECT_HANDLE handle)
{
    const p11frame::Object* object = objectOf(handle);
    if (object == nullptr)
        return CKR_OBJECT_HANDLE_INVALID;
    const auto known = state().onCard.find(handle);
    // Handle 0 asks the card for a new object; a known one is overwritten in place.
    const std::uint16_t cardHandle = known == state().onCard.end() ? 0 : known->second;
    const bool isPrivate = isTrue(attributeOf(handle, CKA_PRIVATE));
    return withCard(object->slot, true, [&](RutokenCard& card) {
        // The whole attribute set is encoded each time, because the card stores the object as one
        // value and knows no single attributes.
        const auto written = card.writeObject(cardHandle, isPrivate, encodeObject(object->attributes));
        if (!written)
            return CKR_DEVICE_MEMORY;
        // Recorded only after a successful write, so a failed first write leaves no entry for an
        // object the card does not have.
        state().onCard[handle] = *written;
        return CKR_OK;
    });
}

// Forgets the local copies and leaves the card's objects alone; loadCardObjects can bring them
// back. With privateOnly the public objects stay, as they remain visible after a logout.
void dropCardObjects(CK_SLOT_ID slot, bool privateOnly)
{
    for (auto it = state().onCard.begin(); it != state().onCard.end();) {
        const p11frame::Object* object = objectOf(it->first);
        if (object != nullptr && object->slot == slot && (!privateOnly || isTrue(attributeOf(it->first, CKA_PRIVATE)))) {
            // it->first is still needed here, so the frame's object goes before the map entry. The
            // erase on the map returns the next entry, which keeps the loop valid.
            frame().objects.erase(it->first);
            it = state().onCard.erase(it);
        } else {
            ++it;
        }
    }
}

// Brings every object the card shows now into the frame, once; CKR_DEVICE_ERROR when the card stopped
// answering (a listing without the objects it did not read would pass for the card's whole content).
CK_RV loadCardObjects(CK_SLOT_ID slot)
{
    // No login is required: a logged-out slot loads what the card lists without the PIN. After a
    // login withCard presents the PIN first, so a second load adds the private objects.
    const CK_RV rv = withCard(slot, false, [&](RutokenCard& card) {
        for (const std::uint16_t cardHandle : card.listObjects()) {
            // The card's numbers are unique only within one card, so the slot has to match too;
            // otherwise object 1 of one token would hide object 1 of another.
            const bool known = std::any_of(state().onCard.begin(), state().onCard.end(), [&](const auto& entry) {
                const p11frame::Object* object = objectOf(entry.first);
                return entry.second == cardHandle && object != nullptr && object->slot == slot;
            });
            if (known)
                continue;
            const auto value = card.readObject(cardHandle);
            const auto attributes = value ? decodeObject(*value) : std::nullopt;
            // An object that cannot be read or decoded is skipped, and the rest still load.
            if (!attributes)
                continue;
            std::vector<CK_ATTRIBUTE> list;
            // CK_ATTRIBUTE has no const pointer, hence the cast. The pointers lead into
            // attributes, which has to live until addObject returns.
            for (const auto& [type, bytes] : *attributes)
                list.push_back({type, const_cast<unsigned char*>(bytes.data()), static_cast<CK_ULONG>(bytes.size())});
            state().onCard[frame().addObject(slot, list.data(), static_cast<CK_ULONG>(list.size()))] = cardHandle;
        }
        return CKR_OK;
    });
    // Other failures, such as a removed card, count as an empty load, so opening a session does
    // not fail because of them.
    return rv == CKR_DEVICE_ERROR ? rv : CKR_OK;
}

// Ends the login on the card and here. Calling it for a slot that is not logged in does nothing,
// so callers need not check.
void logoutSlot(CK_SLOT_ID slotId)
{
    const auto found = state().slots.find(slotId);
    if (found == state().slots.end() || !found->second.loggedIn)
        return;
    TokenSlot& slot = found->second;
    // Connects directly instead of through withCard, which would present the PIN again just before
    // the rights are reset.
    RutokenCard card(slot.reader);
    if (card.connected())
        card.resetRights();
    // Clearing alone would leave the digits in the vector's memory, so they are overwritten first.
    wipe(slot.pin);
    slot.pin.clear();
    slot.loggedIn = false;
    dropCardObjects(slotId, true);
}

// Needs a serial of at least four bytes; RutokenCard::serial gives eight. The last four become
// eight hex digits, so 00 00 00 00 12 34 AB CD shows as 1234ABCD in the label and the serial
// number.
CK_TOKEN_INFO tokenInfoFor(const Bytes& serial)
{
    CK_TOKEN_INFO token{};
    blankPadded(token.label, sizeof token.label, "Rutoken ECP " + hexText(Bytes(serial.begin() + 4, serial.end())));
    blankPadded(token.manufacturerID, sizeof token.manufacturerID, "Orvex tests");
    blankPadded(token.model, sizeof token.model, "Rutoken ECP");
    blankPadded(token.serialNumber, sizeof token.serialNumber, hexText(Bytes(serial.begin() + 4, serial.end())));
    token.flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    token.ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    token.ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    token.ulMinPinLen = 1;
    // setPin enforces the same upper limit of 32.
    token.ulMaxPinLen = 32;
    token.hardwareVersion = {2, 0};
    token.firmwareVersion = {2, 0};
    return token;
}

// A slot for each reader with a Rutoken card, kept by reader name; a card pulled leaves its slot empty.
void scanReaders()
{
    for (const std::string& reader : listReaders()) {
        std::optional<Bytes> serial;
        {
            // The braces close this connection before logoutSlot below opens its own to the same
            // reader.
            RutokenCard card(reader);
            if (card.connected())
                serial = card.serial();
            // A card that stopped answering keeps its slot as it was; operations on it answer
            // CKR_DEVICE_ERROR.
            if (card.silent())
                continue;
        }
        auto known = std::find_if(state().slots.begin(), state().slots.end(),
                                  [&](const auto& entry) { return entry.second.reader == reader; });
        if (known != state().slots.end()) {
            p11frame::Slot* slot = frame().findSlot(known->first);
            // The serial identifies the card. No serial, as for an empty reader or another kind of
            // card, counts as a different card.
            const bool sameCard = serial && *serial == known->second.serial;
            // The login belongs to the card that was there, so it ends before the new serial is
            // taken over; otherwise withCard would present the old PIN to the new card and use up
            // one of its tries.
            if (slot != nullptr && slot->tokenPresent && !sameCard)
                logoutSlot(known->first);
            if (slot != nullptr) {
                slot->tokenPresent = serial.has_value();
                if (serial) {
                    known->second.serial = *serial;
                    slot->token = tokenInfoFor(*serial);
                }
            }
            continue;
        }
        // A reader gets a slot only once a card with a readable serial has been seen in it.
        if (!serial)
            continue;
        const CK_SLOT_ID id = frame().addSlot(tokenInfoFor(*serial), true);
        state().slots[id] = TokenSlot{reader, *serial, false, {}};
    }
}

// Computes the result of a two-call output function unless one waits for delivery, then lets the
// frame deliver it.
CK_RV deliver(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, const std::function<CK_RV(Session&, Bytes&)>& compute,
              const std::function<CK_RV()>& frameCall)
{
    // A call with a null buffer computes the result and gets its length; the next call finds the
    // result pending and only has it copied out. The card thus signs once, which matters because a
    // second signature could differ from the first.
    Session* session = frame().findSession(handle);
    if (session != nullptr && state().pending.count(handle) == 0) {
        Bytes result;
        const CK_RV rv = compute(*session, result);
        if (rv != CKR_OK) {
            // A failed computation ends the session's operation, so the application has to start
            // again with an init call.
            session->operation = Operation::None;
            return rv;
        }
        state().pending[handle] = std::move(result);
    }
    const CK_RV rv = frameCall();
    // A length query, or an error from the frame, keeps the result for another try. Once delivered
    // it is wiped and removed, since it may be decrypted data.
    if (rv == CKR_OK && out != nullptr) {
        if (auto found = state().pending.find(handle); found != state().pending.end()) {
            wipe(found->second);
            state().pending.erase(found);
        }
    }
    return rv;
}

// The mutex is recursive, so the frame's own functions may take it again on the same thread while
// an entry point holds it.
#define RT_LOCK std::lock_guard<std::recursive_mutex> lock(frame().mutex)

CK_RV initialize(CK_VOID_PTR args)
{
    RT_LOCK;
    const CK_RV rv = state().frameList.C_Initialize(args);
    // The readers are scanned only after the frame accepted the call, so the slots exist before
    // the application first asks for them.
    if (rv == CKR_OK)
        scanReaders();
    return rv;
}

CK_RV finalize(CK_VOID_PTR reserved)
{
    RT_LOCK;
    const CK_RV rv = state().frameList.C_Finalize(reserved);
    if (rv == CKR_OK) {
        for (auto& [id, slot] : state().slots) {
            wipe(slot.pin);
            slot.pin.clear();
            slot.loggedIn = false;
        }
        // The frame's objects have to go while onCard still names them; the map is cleared
        // afterwards. The slot entries stay, so a later initialize finds the readers under their
        // old numbers.
        for (const auto& [handle, cardHandle] : state().onCard)
            frame().objects.erase(handle);
        state().onCard.clear();
        state().pending.clear();
        state().parameters.clear();
    }
    return rv;
}

CK_RV getSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    RT_LOCK;
    // Scans only on the call that asks for the count. The following call, which fetches the list,
    // then sees the same slots and fits the buffer the application has allocated.
    if (frame().initialized && list == nullptr)
        scanReaders();
    return state().frameList.C_GetSlotList(present, list, count);
}

CK_RV getSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info)
{
    RT_LOCK;
    const CK_RV rv = state().frameList.C_GetSlotInfo(id, info);
    if (rv != CKR_OK)
        return rv;
    // The frame does not know the reader's name, so it is filled in here, cut to the field if it
    // is too long.
    if (const auto found = state().slots.find(id); found != state().slots.end())
        blankPadded(info->slotDescription, sizeof info->slotDescription, found->second.reader);
    blankPadded(info->manufacturerID, sizeof info->manufacturerID, "Orvex tests");
    info->flags |= CKF_HW_SLOT;
    return CKR_OK;
}

CK_RV getTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info)
{
    RT_LOCK;
    const CK_RV rv = state().frameList.C_GetTokenInfo(id, info);
    if (rv != CKR_OK)
        return rv;
    // The card's answer only adds flags, and the result of withCard is dropped on purpose: with a
    // silent or missing card the frame's information is still returned. In a logged-in slot the
    // PIN has just been presented, so the query reports it as verified.
    withCard(id, false, [&](RutokenCard& card) {
        const std::uint16_t sw = card.pinState();
        if (sw == 0x6983)
            info->flags |= CKF_USER_PIN_LOCKED;
        else if (sw == 0x63C1)
            info->flags |= CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW;
        return CKR_OK;
    });
    return CKR_OK;
}

CK_RV openSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                  CK_SESSION_HANDLE_PTR session)
{
    RT_LOCK;
    // Has to be asked before the session is opened, since the new session would count as one of
    // the slot's own.
    const bool first = std::none_of(frame().sessions.begin(), frame().sessions.end(),
                                    [id](const auto& entry) { return entry.second.slot == id; });
    const CK_RV rv = state().frameList.C_OpenSession(id, flags, application, notify, session);
    if (rv == CKR_OK && first) {
        // Another program may have changed the card since: its objects are read again.
        dropCardObjects(id, false);
        if (loadCardObjects(id) != CKR_OK) {
            // Undoes the open, so the application does not hold a session whose object list is
            // incomplete.
            state().frameList.C_CloseSession(*session);
            *session = CK_INVALID_HANDLE;
            return CKR_DEVICE_ERROR;
        }
    }
    return rv;
}

// The frame may hand out the same handle again, and a leftover result would then be delivered to
// the wrong session.
void forgetSession(CK_SESSION_HANDLE handle)
{
    state().parameters.erase(handle);
    state().pending.erase(handle);
}

CK_RV closeSession(CK_SESSION_HANDLE handle)
{
    RT_LOCK;
    CK_SLOT_ID slot = 0;
    // The slot has to be read before the frame closes the session, since the handle leads nowhere
    // afterwards.
    const CK_RV known = slotOfSession(handle, slot);
    const CK_RV rv = state().frameList.C_CloseSession(handle);
    if (rv != CKR_OK || known != CKR_OK)
        return rv;
    forgetSession(handle);
    const bool last = std::none_of(frame().sessions.begin(), frame().sessions.end(),
                                   [slot](const auto& entry) { return entry.second.slot == slot; });
    // PKCS#11 ends a login with the application's last session on the token.
    if (last)
        logoutSlot(slot);
    return rv;
}

CK_RV closeAllSessions(CK_SLOT_ID id)
{
    RT_LOCK;
    const CK_RV rv = state().frameList.C_CloseAllSessions(id);
    if (rv == CKR_OK)
        logoutSlot(id);
    return rv;
}

CK_RV login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length)
{
    RT_LOCK;
    // The frame checks the call first; its error is returned before the card is touched, so no PIN
    // try is spent on a bad call.
    const CK_RV rv = state().frameList.C_Login(handle, user, pin, length);
    if (rv != CKR_OK)
        return rv;
    CK_SLOT_ID slot = 0;
    if (slotOfSession(handle, slot) != CKR_OK)
        return CKR_SESSION_HANDLE_INVALID;
    if (user != CKU_USER)
        return CKR_USER_TYPE_INVALID;
    if (state().slots[slot].loggedIn)
        return CKR_USER_ALREADY_LOGGED_IN;
    if (pin == nullptr && length != 0)
        return CKR_ARGUMENTS_BAD;
    Bytes bytes(pin, pin + length);
    // needsLogin is false because the slot is not marked as logged in yet; the PIN is tried here,
    // inside the work.
    const CK_RV result = withCard(slot, false, [&](RutokenCard& card) {
        const std::uint16_t sw = card.verifyPin(bytes);
        if (sw == 0x9000)
            return CKR_OK;
        if (sw == 0x6983)
            return CKR_PIN_LOCKED;
        // The last hex digit is the number of tries left, so the mask drops it: 63C2 and 63C9 both
        // match 63C0. 6700 is verifyPin's own answer to an empty PIN.
        if ((sw & 0xFFF0) == 0x63C0 || sw == 0x6700)
            return CKR_PIN_INCORRECT;
        return CKR_DEVICE_ERROR;
    });
    if (result != CKR_OK) {
        wipe(bytes);
        return result;
    }
    // Stored only after the card has accepted it. The flag has to be set before the load below, so
    // that withCard presents the PIN and the card shows the private objects.
    state().slots[slot].pin = std::move(bytes);
    state().slots[slot].loggedIn = true;
    if (loadCardObjects(slot) != CKR_OK) {
        // Takes back the login on both sides: logoutSlot for the card and the state here, C_Logout
        // for the frame.
        logoutSlot(slot);
        state().frameList.C_Logout(handle);
        return CKR_DEVICE_ERROR;
    }
    return CKR_OK;
}

CK_RV logout(CK_SESSION_HANDLE handle)
{
    RT_LOCK;
    const CK_RV rv = state().frameList.C_Logout(handle);
    if (rv != CKR_OK)
        return rv;
    CK_SLOT_ID slot = 0;
    if (slotOfSession(handle, slot) != CKR_OK)
        return CKR_SESSION_HANDLE_INVALID;
    if (!state().slots[slot].loggedIn)
        return CKR_USER_NOT_LOGGED_IN;
    // Besides the card's rights and the stored PIN, this removes the private objects from the
    // frame.
    logoutSlot(slot);
    return CKR_OK;
}

CK_RV initPin(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV setPin(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
             CK_ULONG newLength)
{
    RT_LOCK;
    const CK_RV rv = state().frameList.C_SetPIN(handle, oldPin, oldLength, newPin, newLength);
    if (rv != CKR_OK)
        return rv;
    CK_SLOT_ID slot = 0;
    if (slotOfSession(handle, slot) != CKR_OK)
        return CKR_SESSION_HANDLE_INVALID;
    // These checks come before the card is touched, so a new PIN of a bad length costs no try of
    // the old one.
    if ((oldPin == nullptr && oldLength != 0) || newPin == nullptr || newLength == 0 || newLength > 32)
        return CKR_PIN_LEN_RANGE;
    Bytes oldBytes(oldPin, oldPin + oldLength);
    Bytes newBytes(newPin, newPin + newLength);
    const CK_RV result = withCard(slot, false, [&](RutokenCard& card) {
        // The old PIN is checked even in a logged-in slot, where withCard has already presented
        // the stored one; a caller who does not know it cannot change it.
        const std::uint16_t sw = card.verifyPin(oldBytes);
        if (sw == 0x6983)
            return CKR_PIN_LOCKED;
        if (sw != 0x9000)
            return CKR_PIN_INCORRECT;
        return card.changePin(newBytes) ? CKR_OK : CKR_DEVICE_ERROR;
    });
    wipe(oldBytes);
    // Without this update the next withCard would present the old PIN, fail and use up tries.
    if (result == CKR_OK && state().slots[slot].loggedIn) {
        wipe(state().slots[slot].pin);
        state().slots[slot].pin = newBytes;
    }
    wipe(newBytes);
    return result;
}

// A template without CKA_TOKEN describes a session object, which stays on the host.
bool isTokenTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    return isTrue(templateValue(attributes, count, CKA_TOKEN));
}

// Session objects need no login; token objects do, since storeObject writes to the card with the
// user's rights.
CK_RV requireLoginForToken(CK_SESSION_HANDLE handle, bool tokenObject)
{
    CK_SLOT_ID slot = 0;
    if (const CK_RV rv = slotOfSession(handle, slot); rv != CKR_OK)
        return rv;
    if (tokenObject && !state().slots[slot].loggedIn)
        return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
}

CK_RV createObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                   CK_OBJECT_HANDLE_PTR object)
{
    RT_LOCK;
    // The login is checked before the frame makes the object, so a refusal leaves nothing to undo.
    const bool token = isTokenTemplate(attributes, count);
    if (const CK_RV rv = requireLoginForToken(handle, token); rv != CKR_OK)
        return rv;
    const CK_RV rv = state().frameList.C_CreateObject(handle, attributes, count, object);
    if (rv != CKR_OK)
        return rv;
    p11frame::Object* made = objectOf(*object);
    const auto objectClass = numberOf(made->attributes[CKA_CLASS]);
    // The number ties an object to a key pair on the card, and only generateKeyPair may set it. A
    // template that brings its own must not point at some other key.
    made->attributes.erase(CARD_KEY_NUMBER);
    // A secret key given without a value gets 32 random bytes, the key size gost89Cfb and wrapKey
    // expect.
    if (objectClass == CKO_SECRET_KEY && made->attributes.count(CKA_VALUE) == 0)
        made->attributes[CKA_VALUE] = randomBytes(32);
    if (!token)
        return CKR_OK;
    const CK_RV stored = storeObject(*object);
    // If the card did not take the object, the frame's copy goes as well, so the two do not
    // disagree.
    if (stored != CKR_OK)
        frame().objects.erase(*object);
    return stored;
}

CK_RV destroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object)
{
    RT_LOCK;
    const auto known = state().onCard.find(object);
    // Objects that are not on the card skip this block and are removed by the frame alone.
    if (known != state().onCard.end()) {
        CK_SLOT_ID slot = 0;
        if (const CK_RV rv = slotOfSession(handle, slot); rv != CKR_OK)
            return rv;
        // Both facts come from the frame's copy of the object and are read while it still exists.
        const auto key = cardKeyOf(object);
        const bool privateKey = numberOf(attributeOf(object, CKA_CLASS).value_or(Bytes())) == CKO_PRIVATE_KEY;
        // The card comes first: if it refuses, the frame's object and the map entry stay as they
        // were and the call can be repeated.
        const CK_RV removed = withCard(slot, true, [&](RutokenCard& card) {
            if (!card.deleteObject(known->second))
                return CKR_DEVICE_ERROR;
            // Only the private key's object takes the key pair with it; deleting the public one
            // must leave the key usable. The result is not checked, as the object itself is
            // already gone.
            if (key && privateKey)
                card.deleteKey(*key);
            return CKR_OK;
        });
        if (removed != CKR_OK)
            return removed;
        state().onCard.erase(known);
    }
    return state().frameList.C_DestroyObject(handle, object);
}

CK_RV setAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count)
{
    RT_LOCK;
    const bool onCard = state().onCard.count(object) != 0;
    if (const CK_RV rv = requireLoginForToken(handle, onCard); rv != CKR_OK)
        return rv;
    // Looked for in the caller's template before the frame changes anything, so a refused call
    // leaves the object as it was.
    if (templateValue(attributes, count, CARD_KEY_NUMBER))
        return CKR_ATTRIBUTE_READ_ONLY;
    const CK_RV rv = state().frameList.C_SetAttributeValue(handle, object, attributes, count);
    if (rv != CKR_OK || !onCard)
        return rv;
    // The frame's copy is already changed, and the card gets the object as a whole again.
    return storeObject(object);
}

// Replaces whatever the template gave; used for facts that the card or the key kind decides.
void setAttribute(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type, const Bytes& value)
{
    if (p11frame::Object* object = objectOf(handle))
        object->attributes[type] = value;
}

// emplace does nothing if the attribute exists, so the caller's template takes precedence over the
// default.
void setDefault(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type, const Bytes& value)
{
    if (p11frame::Object* object = objectOf(handle))
        object->attributes.emplace(type, value);
}

// What a key pair template asks for, translated for RutokenCard::generateKey. bits matters for RSA
// only; code and params matter for GOST only, and keyType goes into the finished objects.
struct KeyRequest {
    KeyKind kind = KeyKind::Gost2012;
    std::uint8_t code = 0;
    std::uint16_t bits = 0;
    CK_KEY_TYPE keyType = CKK_GOSTR3410;
    Bytes params;
};

CK_RV keyRequest(CK_MECHANISM_TYPE mechanism, const CK_ATTRIBUTE* publicTemplate, CK_ULONG publicCount,
                 const CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount, KeyRequest& request)
{
    if (mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN) {
        const auto bits = numberOf(templateValue(publicTemplate, publicCount, CKA_MODULUS_BITS).value_or(Bytes()));
        // Checked before the cast below, which keeps 16 bits; 4096 fits.
        if (!bits || *bits < 512 || *bits > 4096)
            return CKR_TEMPLATE_INCONSISTENT;
        request = {KeyKind::Rsa, 0, static_cast<std::uint16_t>(*bits), CKK_RSA, {}};
        return CKR_OK;
    }
    if (mechanism != CKM_GOSTR3410_KEY_PAIR_GEN && mechanism != GOST512_KEY_PAIR_GEN)
        return CKR_MECHANISM_INVALID;
    // Either template may name the parameter set, and the public one wins if both do.
    auto params = templateValue(publicTemplate, publicCount, CKA_GOSTR3410_PARAMS);
    if (!params)
        params = templateValue(privateTemplate, privateCount, CKA_GOSTR3410_PARAMS);
    const auto code = params ? paramCode(*params) : std::nullopt;
    if (!code)
        return CKR_DOMAIN_PARAMS_INVALID;
    // The set decides the key length and has to agree with the mechanism. Code 9 with the 256-bit
    // mechanism is refused, and so is code 5 with the 512-bit one.
    const bool long512 = *code >= 9;
    if (long512 != (mechanism == GOST512_KEY_PAIR_GEN))
        return CKR_DOMAIN_PARAMS_INVALID;
    const auto digestParams = templateValue(publicTemplate, publicCount, CKA_GOSTR3411_PARAMS);
    // A 256-bit set alone does not tell the 2001 algorithm from the 2012 one, so the digest
    // parameters decide. Without the 2012 digest identifier the key is taken as Gost2001.
    const bool gost2012 = long512 || (digestParams && *digestParams == derOid("1.2.643.7.1.1.2.2"));
    request = {gost2012 ? KeyKind::Gost2012 : KeyKind::Gost2001, *code, 0, long512 ? GOST512_KEY : CKK_GOSTR3410,
               *params};
    return CKR_OK;
}

CK_RV generateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR publicTemplate,
                      CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                      CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey)
{
    RT_LOCK;
    CK_SLOT_ID slot = 0;
    if (const CK_RV rv = slotOfSession(handle, slot); rv != CKR_OK)
        return rv;
    if (mechanism == nullptr || publicKey == nullptr || privateKey == nullptr)
        return CKR_ARGUMENTS_BAD;
    KeyRequest request;
    if (const CK_RV rv = keyRequest(mechanism->mechanism, publicTemplate, publicCount, privateTemplate, privateCount,
                                    request);
        rv != CKR_OK)
        return rv;
    std::uint16_t key = 0;
    Bytes publicValue;
    // The card makes the key before the frame makes its objects, so a card failure leaves no
    // objects without a key. The public key is read over the same connection.
    const CK_RV made = withCard(slot, true, [&](RutokenCard& card) {
        const auto number = card.generateKey(request.kind, request.code, request.bits);
        const auto value = number ? card.publicKey(*number) : std::nullopt;
        if (!value)
            return CKR_DEVICE_ERROR;
        key = *number;
        publicValue = *value;
        return CKR_OK;
    });
    if (made != CKR_OK)
        return made;
    const CK_RV rv = state().frameList.C_GenerateKeyPair(handle, mechanism, publicTemplate, publicCount,
                                                         privateTemplate, privateCount, publicKey, privateKey);
    if (rv != CKR_OK)
        return rv;
    // High byte first, as cardKeyOf reads it. Both objects get the number, so either leads to the
    // pair.
    const Bytes keyNumber{static_cast<unsigned char>(key >> 8), static_cast<unsigned char>(key)};
    for (const CK_OBJECT_HANDLE object : {*publicKey, *privateKey}) {
        setAttribute(object, CARD_KEY_NUMBER, keyNumber);
        setAttribute(object, CKA_KEY_TYPE, number(request.keyType));
        setAttribute(object, CKA_LOCAL, {1});
        setDefault(object, CKA_TOKEN, {0});
        if (request.kind == KeyKind::Rsa) {
            // The card sends the exponent's length, the exponent and then the modulus: 03 01 00 01
            // followed by 256 bytes is the exponent 65537 with a 2048-bit modulus.
            const std::size_t exponentLength = publicValue.empty() ? 0 : publicValue[0];
            // Empty data fails here too, as 0 is less than 1, so the iterators below stay within
            // the value.
            if (publicValue.size() < 1 + exponentLength)
                return CKR_DEVICE_ERROR;
            setAttribute(object, CKA_PUBLIC_EXPONENT, Bytes(publicValue.begin() + 1,
                                                            publicValue.begin() + 1 + static_cast<long>(exponentLength)));
            setAttribute(object, CKA_MODULUS, Bytes(publicValue.begin() + 1 + static_cast<long>(exponentLength),
                                                    publicValue.end()));
        } else {
            setDefault(object, CKA_GOSTR3410_PARAMS, request.params);
        }
    }
    setDefault(*publicKey, CKA_CLASS, number(CKO_PUBLIC_KEY));
    setDefault(*publicKey, CKA_PRIVATE, {0});
    setDefault(*privateKey, CKA_CLASS, number(CKO_PRIVATE_KEY));
    setDefault(*privateKey, CKA_PRIVATE, {1});
    // Set whatever the template says, because the private key stays in the card and its value
    // cannot be given out.
    setAttribute(*privateKey, CKA_SENSITIVE, {1});
    setAttribute(*privateKey, CKA_EXTRACTABLE, {0});
    // The card gives the point big-endian by coordinate, while CKA_VALUE holds it little-endian.
    // checkSignature turns it back before it goes to the card.
    if (request.kind != KeyKind::Rsa)
        setAttribute(*publicKey, CKA_VALUE, reverseHalves(publicValue));
    // Stored last, when the attributes are complete, because storeObject writes them all at once;
    // anything set later would be missing on the card.
    for (const CK_OBJECT_HANDLE object : {*publicKey, *privateKey}) {
        if (isTrue(attributeOf(object, CKA_TOKEN))) {
            if (const CK_RV stored = storeObject(object); stored != CKR_OK)
                return stored;
        }
    }
    return CKR_OK;
}

CK_RV rememberParameter(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism)
{
    if (mechanism == nullptr)
        return CKR_ARGUMENTS_BAD;
    const auto* parameter = static_cast<const unsigned char*>(mechanism->pParameter);
    // Copied, because the mechanism belongs to the caller and may be gone by the time the data
    // arrives.
    state().parameters[handle] =
        parameter == nullptr ? Bytes() : Bytes(parameter, parameter + mechanism->ulParameterLen);
    // A result left over from an operation whose output was not fetched would otherwise be
    // delivered as the result of the new one.
    state().pending.erase(handle);
    return CKR_OK;
}

CK_RV signInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    RT_LOCK;
    // A null mechanism passes this test and is refused by rememberParameter with
    // CKR_ARGUMENTS_BAD.
    if (mechanism != nullptr && mechanism->mechanism != CKM_GOSTR3410 && mechanism->mechanism != GOST512_SIGN &&
        mechanism->mechanism != CKM_RSA_PKCS)
        return CKR_MECHANISM_INVALID;
    if (const CK_RV rv = rememberParameter(handle, mechanism); rv != CKR_OK)
        return rv;
    return state().frameList.C_SignInit(handle, mechanism, key);
}

CK_RV computeSignature(Session& session, const Bytes& data, Bytes& out)
{
    const auto key = cardKeyOf(session.key);
    // The public object carries the same key number, so the number alone does not show that this
    // is the private key.
    if (!key || numberOf(attributeOf(session.key, CKA_CLASS).value_or(Bytes())) != CKO_PRIVATE_KEY)
        return CKR_KEY_TYPE_INCONSISTENT;
    const bool rsa = session.mechanism == CKM_RSA_PKCS;
    // The mechanism and the key must both be RSA or both not be RSA.
    if (rsa != (numberOf(attributeOf(session.key, CKA_KEY_TYPE).value_or(Bytes())) == CKK_RSA))
        return CKR_KEY_TYPE_INCONSISTENT;
    return withCard(session.slot, true, [&](RutokenCard& card) {
        // GOST: the hash is a little-endian number for the card's big-endian input; its r then s go out
        // with the halves exchanged.
        const Bytes input = rsa ? withDigestInfo(data) : Bytes(data.rbegin(), data.rend());
        const auto signature = card.sign(*key, input);
        // The card's refusal is reported as a data length error; if the card went silent, withCard
        // replaces this with CKR_DEVICE_ERROR.
        if (!signature)
            return CKR_DATA_LEN_RANGE;
        out = rsa ? *signature : exchangeHalves(*signature);
        return CKR_OK;
    });
}

CK_RV sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength)
{
    RT_LOCK;
    return deliver(
        handle, out,
        [&](Session& session, Bytes& result) {
            // Another operation, or none, may be active in the session; the mechanism and key
            // would then not belong to a signature.
            if (session.operation != Operation::Sign)
                return CKR_OPERATION_NOT_INITIALIZED;
            if (data == nullptr && length != 0)
                return CKR_ARGUMENTS_BAD;
            return computeSignature(session, Bytes(data, data + length), result);
        },
        [&] { return state().frameList.C_Sign(handle, data, length, out, outLength); });
}

CK_RV verifyInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    RT_LOCK;
    if (mechanism != nullptr && mechanism->mechanism != CKM_GOSTR3410 && mechanism->mechanism != GOST512_SIGN &&
        mechanism->mechanism != CKM_RSA_PKCS)
        return CKR_MECHANISM_INVALID;
    // The mechanism's parameter is not remembered, since checkSignature takes what it needs from
    // the key's attributes.
    return state().frameList.C_VerifyInit(handle, mechanism, key);
}

// RSA signatures are checked on the host, since the modulus and exponent are in the key object.
// GOST signatures go to the card, after the key, hash and signature are brought into its byte
// order.
CK_RV checkSignature(const Session& session, const Bytes& data, const Bytes& signature)
{
    if (session.mechanism == CKM_RSA_PKCS) {
        const auto modulus = attributeOf(session.key, CKA_MODULUS);
        const auto exponent = attributeOf(session.key, CKA_PUBLIC_EXPONENT);
        if (!modulus || !exponent)
            return CKR_KEY_TYPE_INCONSISTENT;
        return rsaVerify(*modulus, *exponent, withDigestInfo(data), signature) ? CKR_OK : CKR_SIGNATURE_INVALID;
    }
    const auto value = attributeOf(session.key, CKA_VALUE);
    const auto params = attributeOf(session.key, CKA_GOSTR3410_PARAMS);
    const auto code = params ? paramCode(*params) : std::nullopt;
    if (!value || !code)
        return CKR_KEY_TYPE_INCONSISTENT;
    // A 64-byte public key goes with a 64-byte signature and a 32-byte hash, a 128-byte key with
    // 128 and 64. The card gets the parts joined without lengths, so wrong sizes have to stop
    // here.
    if (signature.size() != value->size() || data.size() * 2 != value->size())
        return CKR_SIGNATURE_LEN_RANGE;
    // Only public values are involved, so no login is needed.
    return withCard(session.slot, false, [&](RutokenCard& card) {
        // Exactly the conversions of computeSignature: the hash reversed, the halves of the
        // signature exchanged. Both sides have to change together.
        const auto valid = card.verify(KeyKind::Gost2012, *code, reverseHalves(*value), Bytes(data.rbegin(), data.rend()),
                                       exchangeHalves(signature));
        if (!valid)
            return CKR_KEY_TYPE_INCONSISTENT;
        return *valid ? CKR_OK : CKR_SIGNATURE_INVALID;
    });
}

CK_RV verify(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
             CK_ULONG signatureLength)
{
    RT_LOCK;
    Session* session = frame().findSession(handle);
    CK_RV checked = CKR_OK;
    if (session != nullptr && session->operation == Operation::Verify) {
        if ((data == nullptr && length != 0) || (signature == nullptr && signatureLength != 0))
            checked = CKR_ARGUMENTS_BAD;
        else
            checked = checkSignature(*session, Bytes(data, data + length),
                                     Bytes(signature, signature + signatureLength));
    }
    // The frame's function is called even if the check failed, so that the frame can do its own
    // checks and finish the operation. Its error takes precedence over the signature's result.
    const CK_RV rv = state().frameList.C_Verify(handle, data, length, signature, signatureLength);
    return rv != CKR_OK ? rv : checked;
}

CK_RV cipherInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key, bool encrypt)
{
    RT_LOCK;
    if (mechanism != nullptr && mechanism->mechanism != CKM_GOST28147)
        return CKR_MECHANISM_INVALID;
    // The parameter is the IV, and its 8 bytes are what gost89Cfb requires; a wrong size is
    // reported here and not only when the data arrives.
    if (mechanism != nullptr && mechanism->ulParameterLen != 8)
        return CKR_MECHANISM_PARAM_INVALID;
    if (const CK_RV rv = rememberParameter(handle, mechanism); rv != CKR_OK)
        return rv;
    return encrypt ? state().frameList.C_EncryptInit(handle, mechanism, key)
                   : state().frameList.C_DecryptInit(handle, mechanism, key);
}

CK_RV encryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    return cipherInit(handle, mechanism, key, true);
}

CK_RV decryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    return cipherInit(handle, mechanism, key, false);
}

CK_RV runCipher(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength,
                bool encrypt)
{
    RT_LOCK;
    return deliver(
        handle, out,
        [&](Session& session, Bytes& result) {
            // An encryption must not be finished by the decrypt call or the other way round, as
            // both share the same pending result.
            if (session.operation != (encrypt ? Operation::Encrypt : Operation::Decrypt))
                return CKR_OPERATION_NOT_INITIALIZED;
            const auto key = attributeOf(session.key, CKA_VALUE);
            if (!key || (data == nullptr && length != 0))
                return CKR_KEY_HANDLE_INVALID;
            // The IV is the copy that cipherInit remembered. A key that is not 32 bytes long gives
            // nothing here and is reported as an inconsistent key type.
            const auto computed = gost89Cfb(*key, state().parameters[handle], Bytes(data, data + length), encrypt);
            if (!computed)
                return CKR_KEY_TYPE_INCONSISTENT;
            result = *computed;
            return CKR_OK;
        },
        [&] {
            return encrypt ? state().frameList.C_Encrypt(handle, data, length, out, outLength)
                           : state().frameList.C_Decrypt(handle, data, length, out, outLength);
        });
}

CK_RV encryptData(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength)
{
    return runCipher(handle, data, length, out, outLength, true);
}

CK_RV decryptData(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength)
{
    return runCipher(handle, data, length, out, outLength, false);
}

CK_RV digestInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism)
{
    RT_LOCK;
    // Asks for the algorithm itself, so a GOST digest is refused at the start if the engine is
    // missing.
    if (mechanism != nullptr && !digestSupported(mechanism->mechanism))
        return CKR_MECHANISM_INVALID;
    // Drops an unfetched result, as rememberParameter does for the other operations; a digest has
    // no parameter to remember.
    state().pending.erase(handle);
    return state().frameList.C_DigestInit(handle, mechanism);
}

CK_RV digestFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR length)
{
    RT_LOCK;
    return deliver(
        handle, out,
        [&](Session& session, Bytes& result) {
            if (session.operation != Operation::Digest)
                return CKR_OPERATION_NOT_INITIALIZED;
            // The session's whole input is hashed in one go at this point, and no hash state is
            // carried between calls.
            const auto computed = digest(session.mechanism, session.input);
            if (!computed)
                return CKR_MECHANISM_INVALID;
            result = *computed;
            return CKR_OK;
        },
        [&] { return state().frameList.C_DigestFinal(handle, out, length); });
}

// The agreement parameter: KDF, peer key length and bytes, UKM length and bytes (32-bit little-endian).
bool parseAgreement(const Bytes& params, Bytes& peer, Bytes& ukm)
{
    // Lowest byte first: 40 00 00 00 gives 64. The caller has to make sure that four bytes are
    // there.
    auto word = [&](std::size_t at) {
        return static_cast<std::size_t>(params[at]) | static_cast<std::size_t>(params[at + 1]) << 8 |
               static_cast<std::size_t>(params[at + 2]) << 16 | static_cast<std::size_t>(params[at + 3]) << 24;
    };
    // The three 32-bit words alone take 12 bytes, so word(4) can be read after this.
    if (params.size() < 12)
        return false;
    const std::size_t n = word(4);
    // Requiring 12 + n bytes also covers the four bytes of word(8 + n) read next. The limit on n
    // comes first and keeps the sum small.
    if (n == 0 || n > 128 || params.size() < 12 + n)
        return false;
    const std::size_t m = word(8 + n);
    // The total must match exactly. With n = 64 and m = 8 the peer key is at 8 to 71, the UKM
    // length at 72 to 75 and the UKM at 76 to 83, 84 bytes in all.
    if (m == 0 || m > 32 || params.size() != 12 + n + m)
        return false;
    peer.assign(params.begin() + 8, params.begin() + 8 + static_cast<long>(n));
    ukm.assign(params.begin() + 12 + static_cast<long>(n), params.end());
    return true;
}

CK_RV deriveKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE baseKey,
                CK_ATTRIBUTE_PTR attributes, CK_ULONG count, CK_OBJECT_HANDLE_PTR key)
{
    RT_LOCK;
    CK_SLOT_ID slot = 0;
    if (const CK_RV rv = slotOfSession(handle, slot); rv != CKR_OK)
        return rv;
    if (mechanism == nullptr || key == nullptr)
        return CKR_ARGUMENTS_BAD;
    if (mechanism->mechanism != GOST2012_DERIVE)
        return CKR_MECHANISM_INVALID;
    const auto* parameter = static_cast<const unsigned char*>(mechanism->pParameter);
    Bytes peer;
    Bytes ukm;
    if (parameter == nullptr || !parseAgreement(Bytes(parameter, parameter + mechanism->ulParameterLen), peer, ukm))
        return CKR_MECHANISM_PARAM_INVALID;
    const auto cardKey = cardKeyOf(baseKey);
    // The agreement runs in the card, so a base key without a key pair there cannot be used.
    if (!cardKey)
        return CKR_KEY_HANDLE_INVALID;
    Bytes agreed;
    const CK_RV made = withCard(slot, true, [&](RutokenCard& card) {
        // The parameter holds the peer's point and the UKM little-endian, and the card takes them
        // big-endian: the point is turned coordinate by coordinate, the UKM as a whole.
        const auto value = card.agree(*cardKey, reverseHalves(peer), Bytes(ukm.rbegin(), ukm.rend()));
        if (!value)
            return CKR_KEY_TYPE_INCONSISTENT;
        agreed = *value;
        return CKR_OK;
    });
    if (made != CKR_OK)
        return made;
    // The frame makes the object from the template once the card has agreed the key, so a refusal
    // by the card leaves no object behind.
    const CK_RV rv = state().frameList.C_DeriveKey(handle, mechanism, baseKey, attributes, count, key);
    if (rv == CKR_OK)
        setAttribute(*key, CKA_VALUE, agreed);
    // The new object has its own copy of the key, so the local one is overwritten whether or not
    // the frame succeeded.
    wipe(agreed);
    return rv;
}

CK_RV wrapKeyEntry(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE wrappingKey, CK_OBJECT_HANDLE key,
              CK_BYTE_PTR out, CK_ULONG_PTR length)
{
    RT_LOCK;
    if (mechanism == nullptr)
        return CKR_ARGUMENTS_BAD;
    if (mechanism->mechanism != CKM_GOST28147_KEY_WRAP)
        return CKR_MECHANISM_INVALID;
    const auto* parameter = static_cast<const unsigned char*>(mechanism->pParameter);
    const Bytes ukm = parameter == nullptr ? Bytes() : Bytes(parameter, parameter + mechanism->ulParameterLen);
    // Wrapping has no init call, so deliver works without an operation check here; the length
    // query and the fetch share one computed result.
    return deliver(
        handle, out,
        [&](Session&, Bytes& result) {
            const auto kek = attributeOf(wrappingKey, CKA_VALUE);
            const auto value = attributeOf(key, CKA_VALUE);
            if (!kek)
                return CKR_WRAPPING_KEY_HANDLE_INVALID;
            // A key not marked as extractable must not leave the token, even encrypted. A missing
            // attribute counts as not extractable.
            if (!value || !isTrue(attributeOf(key, CKA_EXTRACTABLE)))
                return CKR_KEY_UNEXTRACTABLE;
            const auto wrapped = wrapKey(*kek, ukm, *value);
            if (!wrapped)
                return CKR_KEY_SIZE_RANGE;
            result = *wrapped;
            return CKR_OK;
        },
        [&] { return state().frameList.C_WrapKey(handle, mechanism, wrappingKey, key, out, length); });
}

CK_RV unwrapKeyEntry(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE unwrappingKey,
                CK_BYTE_PTR wrapped, CK_ULONG wrappedLength, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                CK_OBJECT_HANDLE_PTR key)
{
    RT_LOCK;
    if (mechanism == nullptr || key == nullptr || (wrapped == nullptr && wrappedLength != 0))
        return CKR_ARGUMENTS_BAD;
    if (mechanism->mechanism != CKM_GOST28147_KEY_WRAP)
        return CKR_MECHANISM_INVALID;
    const auto kek = attributeOf(unwrappingKey, CKA_VALUE);
    if (!kek)
        return CKR_UNWRAPPING_KEY_HANDLE_INVALID;
    const auto* parameter = static_cast<const unsigned char*>(mechanism->pParameter);
    const Bytes ukm = parameter == nullptr ? Bytes() : Bytes(parameter, parameter + mechanism->ulParameterLen);
    // 32 encrypted bytes and the 4-byte MAC. A wrong length gets its own error code; unwrapKey
    // would report it the same way as a bad MAC.
    if (wrappedLength != 36)
        return CKR_WRAPPED_KEY_LEN_RANGE;
    // Unwrapped before the frame makes the object, so a failed MAC check creates nothing.
    auto value = unwrapKey(*kek, ukm, Bytes(wrapped, wrapped + wrappedLength));
    if (!value)
        return CKR_WRAPPED_KEY_INVALID;
    const CK_RV rv = state().frameList.C_UnwrapKey(handle, mechanism, unwrappingKey, wrapped, wrappedLength,
                                                   attributes, count, key);
    // The frame made the object from the template, so the key's value is put in here; the local
    // copy is then wiped.
    if (rv == CKR_OK)
        setAttribute(*key, CKA_VALUE, *value);
    wipe(*value);
    return rv;
}

// Built on the first call and shared afterwards. Functions that are not replaced below stay the
// frame's own, so list is a full table. A new override has to be entered here to be reached by
// applications.
CK_FUNCTION_LIST* standInList()
{
    static CK_FUNCTION_LIST* made = [] {
        State& s = state();
        s.frameList = *p11frame::functionList();
        s.list = s.frameList;
        s.list.C_Initialize = initialize;
        s.list.C_Finalize = finalize;
        s.list.C_GetSlotList = getSlotList;
        s.list.C_GetSlotInfo = getSlotInfo;
        s.list.C_GetTokenInfo = getTokenInfo;
        s.list.C_OpenSession = openSession;
        s.list.C_CloseSession = closeSession;
        s.list.C_CloseAllSessions = closeAllSessions;
        s.list.C_Login = login;
        s.list.C_Logout = logout;
        s.list.C_InitPIN = initPin;
        s.list.C_SetPIN = setPin;
        s.list.C_CreateObject = createObject;
        s.list.C_DestroyObject = destroyObject;
        s.list.C_SetAttributeValue = setAttributeValue;
        s.list.C_GenerateKeyPair = generateKeyPair;
        s.list.C_SignInit = signInit;
        s.list.C_Sign = sign;
        s.list.C_VerifyInit = verifyInit;
        s.list.C_Verify = verify;
        s.list.C_EncryptInit = encryptInit;
        s.list.C_Encrypt = encryptData;
        s.list.C_DecryptInit = decryptInit;
        s.list.C_Decrypt = decryptData;
        s.list.C_DigestInit = digestInit;
        s.list.C_DigestFinal = digestFinal;
        s.list.C_DeriveKey = deriveKey;
        s.list.C_WrapKey = wrapKeyEntry;
        s.list.C_UnwrapKey = unwrapKeyEntry;
        return &s.list;
    }();
    return made;
}

} // namespace
} // namespace rtstandin

namespace p11frame
{

// Gives the frame its subclass, so that the two-call output functions draw on pending. The
// mechanisms set here are what the frame knows of this library; the init functions still make
// their own checks.
std::unique_ptr<Frame> makeFrame()
{
    auto made = std::make_unique<rtstandin::StandInFrame>();
    made->mechanisms = {CKM_RSA_PKCS_KEY_PAIR_GEN,        CKM_RSA_PKCS,
                        CKM_SHA_1,                        CKM_SHA256,
                        CKM_SHA384,                       CKM_SHA512,
                        CKM_GOSTR3410_KEY_PAIR_GEN,       CKM_GOSTR3410,
                        CKM_GOSTR3411,                    CKM_GOST28147,
                        CKM_GOST28147_KEY_WRAP,           rtstandin::GOST512_KEY_PAIR_GEN,
                        rtstandin::GOST512_SIGN,          rtstandin::GOST2012_DERIVE,
                        rtstandin::GOST12_256_DIGEST,     rtstandin::GOST12_512_DIGEST};
    return made;
}

} // namespace p11frame

// The entry point through which an application reaches all the standard functions. The table
// belongs to the library, and the caller must not free it.
RT_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    if (list == nullptr)
        return CKR_ARGUMENTS_BAD;
    *list = rtstandin::standInList();
    return CKR_OK;
}

// The vendor's extended token information: the caller's 240-byte structure with its size word first.
RT_EXPORT CK_RV C_EX_GetTokenInfoExtended(CK_SLOT_ID id, unsigned char* info)
{
    using namespace rtstandin;
    RT_LOCK;
    if (!frame().initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_ULONG size = 0;
    if (info == nullptr)
        return CKR_ARGUMENTS_BAD;
    // Copied instead of read through a cast, as the caller's byte pointer need not be aligned for
    // a CK_ULONG.
    std::memcpy(&size, info, sizeof size);
    if (size != INFO_SIZE)
        return CKR_ARGUMENTS_BAD;
    const p11frame::Slot* slot = frame().findSlot(id);
    const auto known = state().slots.find(id);
    if (slot == nullptr || known == state().slots.end())
        return CKR_SLOT_ID_INVALID;
    if (!slot->tokenPresent)
        return CKR_TOKEN_NOT_PRESENT;
    bool changed = false;
    // The card is asked before anything is written, so on an error the caller's structure stays
    // untouched.
    const CK_RV rv = withCard(id, false, [&](RutokenCard& card) {
        changed = card.pinChanged();
        return CKR_OK;
    });
    if (rv != CKR_OK)
        return rv;
    // Clears everything after the size word, so fields that are not set below read as zero.
    std::memset(info + sizeof size, 0, INFO_SIZE - sizeof size);
    const CK_ULONG flags = changed ? PIN_NOT_DEFAULT : 0;
    std::memcpy(info + INFO_FLAGS, &flags, sizeof flags);
    // The last four of the serial's eight bytes, in the card's order: the same ones that
    // tokenInfoFor shows as hex text.
    std::memcpy(info + INFO_SERIAL, known->second.serial.data() + 4, 4);
    const CK_ULONG tokenClass = CLASS_ECP;
    std::memcpy(info + INFO_CLASS, &tokenClass, sizeof tokenClass);
    return CKR_OK;
}
