// The standard PKCS#11 functions over the frame's state.
#include "testing/p11frame/frame.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace p11frame
{

namespace
{

using Lock = std::lock_guard<std::recursive_mutex>;

// Looks the frame up anew at each use rather than holding a reference, so every entry point works
// on whatever Frame::current() gives at that moment.
Frame& frame()
{
    return Frame::current();
}

// Must be the first statement of an entry point. The lock is declared outside the if, so it lives
// until the function returns and covers all later use of the frame. A forced value returns here,
// before the initialised check, before any argument check and before the function changes a
// session or an object: a test can make C_Sign fail without C_SignInit, and an operation already
// started stays started. The macro is variadic because the commas inside the braced argument list
// would otherwise split it into several macro arguments.
#define FRAME_ENTER(...)                                                                                      \
    Lock lock(frame().mutex);                                                                                \
    if (CK_RV forcedValue = frame().enter(__VA_ARGS__); forcedValue != CKR_OK)                               \
        return forcedValue;

// Goes after FRAME_ENTER, since it reads the flag under that lock and a forced value has priority
// over CKR_CRYPTOKI_NOT_INITIALIZED. C_Initialize, C_GetFunctionListEntry and the unsupported
// functions do without it.
#define FRAME_REQUIRE_INITIALIZED()                                                                          \
    if (!frame().initialized)                                                                                \
        return CKR_CRYPTOKI_NOT_INITIALIZED;

// An object matches when each template attribute is present with exactly the same bytes;
// attributes the template does not name are ignored. A template of no attributes therefore matches
// every object, which is how PKCS#11 asks for a full listing.
bool matches(const Object& object, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto found = object.attributes.find(attributes[i].type);
        // The order of the tests matters: the sizes are compared before memcmp, so it never reads
        // past the stored value. A stored value 01 02 does not match a template value 01, because
        // 2 is not 1.
        if (found == object.attributes.end() || found->second.size() != attributes[i].ulValueLen ||
            std::memcmp(found->second.data(), attributes[i].pValue, attributes[i].ulValueLen) != 0)
            return false;
    }
    return true;
}

// The PKCS#11 rule for variable-length output: the length alone for a null buffer, the bytes when
// the buffer is large enough, CKR_BUFFER_TOO_SMALL otherwise.
CK_RV giveOutput(const std::string& function, Session& session, const Bytes& input, CK_BYTE_PTR out,
                 CK_ULONG_PTR length)
{
    // Checked first because both the length query and the copy below write through this pointer.
    // The callers only record it, as 0 when it is null.
    if (length == nullptr)
        return CKR_ARGUMENTS_BAD;
    // The announced length comes from a separate call from the one that gives the bytes, so the
    // two answers are independent of each other here. The operation stays active, so the caller
    // can come back with a buffer.
    if (out == nullptr) {
        *length = frame().announcedLength(function, session, input);
        return CKR_OK;
    }
    const Bytes bytes = frame().output(function, session, input);
    // Too small a buffer gets the needed size and keeps the operation active. With 64 bytes of
    // output and *length at 32, *length becomes 64 and nothing is copied; a second call with 64
    // then succeeds without a new Init.
    if (*length < bytes.size()) {
        *length = bytes.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(bytes.begin(), bytes.end(), out);
    *length = bytes.size();
    // Only a delivered result ends the operation. The next C_Sign, C_Encrypt, C_Decrypt or
    // C_DigestFinal on this session then gets CKR_OPERATION_NOT_INITIALIZED until a new Init.
    session.operation = Operation::None;
    return CKR_OK;
}

// The common body of C_SignInit, C_EncryptInit, C_DecryptInit and C_VerifyInit. It leaves in the
// session the operation kind that runOperation or C_Verify later compares with its own, so the
// Init and the call that uses it must pass the same Operation value.
CK_RV startOperation(const char* function, CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                     CK_OBJECT_HANDLE key, Operation operation)
{
    // The call is recorded before its arguments are checked, so a null mechanism has to be handled
    // here too: it goes in as mechanism 0 with the parameter "null".
    FRAME_ENTER(function, {argument("session", handle),
                           argument("mechanism", mechanism ? mechanism->mechanism : 0),
                           "parameter=" + (mechanism ? hex(mechanism->pParameter, mechanism->ulParameterLen) : "null"),
                           argument("key", key)});
    FRAME_REQUIRE_INITIALIZED();
    Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    if (mechanism == nullptr)
        return CKR_ARGUMENTS_BAD;
    // The key only has to exist among the frame's objects; its attributes are not looked at, so a
    // key of any class can start any of the four operations.
    if (frame().objects.count(key) == 0)
        return CKR_KEY_HANDLE_INVALID;
    // Written only after every check has passed, so a refused Init leaves the session as it was.
    session->operation = operation;
    session->mechanism = mechanism->mechanism;
    session->key = key;
    return CKR_OK;
}

// The common body of C_Sign, C_Encrypt and C_Decrypt. No cryptography happens here: the function's
// name, the session and the input go to giveOutput, which asks the frame for the answer. The name
// is therefore more than a label for the record, it is also part of what selects the output.
CK_RV runOperation(const char* function, CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength,
                   CK_BYTE_PTR out, CK_ULONG_PTR length, Operation operation)
{
    FRAME_ENTER(function, {argument("session", handle), "data=" + hex(data, dataLength),
                           pointerArgument("out", out), argument("length", length ? *length : 0)});
    FRAME_REQUIRE_INITIALIZED();
    Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    // An exact match of kinds: C_Sign after C_EncryptInit is refused just like C_Sign with no Init
    // at all, and the encryption stays active.
    if (session->operation != operation)
        return CKR_OPERATION_NOT_INITIALIZED;
    // The input is handed over whole in each call. A caller that first asks for the length has to
    // pass the data again in the second call, as nothing of it is kept in the session here.
    return giveOutput(function, *session, Bytes(data, data + dataLength), out, length);
}

CK_RV C_Initialize(CK_VOID_PTR args)
{
    FRAME_ENTER("C_Initialize", {pointerArgument("args", args)});
    // The args are recorded but not interpreted. A second C_Initialize without a C_Finalize
    // between them gets the standard error and changes nothing.
    if (frame().initialized)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    frame().initialized = true;
    return CKR_OK;
}

CK_RV C_Finalize(CK_VOID_PTR reserved)
{
    FRAME_ENTER("C_Finalize", {pointerArgument("reserved", reserved)});
    FRAME_REQUIRE_INITIALIZED();
    frame().initialized = false;
    // Dropping the sessions also drops their operations and searches. Slots and objects are not
    // touched, so objects created before C_Finalize are still there after the next C_Initialize.
    frame().sessions.clear();
    return CKR_OK;
}

CK_RV C_GetInfo(CK_INFO_PTR info)
{
    FRAME_ENTER("C_GetInfo", {});
    FRAME_REQUIRE_INITIALIZED();
    *info = frame().info;
    return CKR_OK;
}

// Takes no lock, makes no record and cannot be given a forced value, unlike the other entries. It
// works before C_Initialize, as PKCS#11 requires, because a caller needs the list to find
// C_Initialize at all. The pointer is the shared list, so what setListed changes later is visible
// through it.
CK_RV C_GetFunctionListEntry(CK_FUNCTION_LIST_PTR_PTR list)
{
    *list = functionList();
    return CKR_OK;
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    FRAME_ENTER("C_GetSlotList", {argument("present", tokenPresent), pointerArgument("list", list),
                                  argument("count", count ? *count : 0)});
    FRAME_REQUIRE_INITIALIZED();
    std::vector<CK_SLOT_ID> ids;
    // The filtered list is built first so that the length query, the size check and the copy below
    // all use the same number. With two slots and one token, tokenPresent true gives a count of 1
    // and false gives 2.
    for (const Slot& slot : frame().slots) {
        if (!tokenPresent || slot.tokenPresent)
            ids.push_back(slot.id);
    }
    if (list == nullptr) {
        *count = ids.size();
        return CKR_OK;
    }
    // The needed count is given back with the error, so the caller can enlarge its array and
    // repeat the call.
    if (*count < ids.size()) {
        *count = ids.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(ids.begin(), ids.end(), list);
    *count = ids.size();
    return CKR_OK;
}

CK_RV C_GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info)
{
    FRAME_ENTER("C_GetSlotInfo", {argument("slot", id)});
    FRAME_REQUIRE_INITIALIZED();
    const Slot* slot = frame().findSlot(id);
    if (slot == nullptr)
        return CKR_SLOT_ID_INVALID;
    *info = CK_SLOT_INFO{};
    // PKCS#11 text fields have a fixed width and are padded with blanks, not ended by a zero byte.
    // The structure was zeroed just before, so without these two lines a reader would see zero
    // bytes instead of an empty text.
    std::memset(info->slotDescription, ' ', sizeof(info->slotDescription));
    std::memset(info->manufacturerID, ' ', sizeof(info->manufacturerID));
    // Every slot reports a removable device; only the token flag follows the slot's state. An
    // empty slot still gets a full answer here, whereas C_GetTokenInfo refuses it.
    info->flags = CKF_REMOVABLE_DEVICE | (slot->tokenPresent ? CKF_TOKEN_PRESENT : 0);
    return CKR_OK;
}

CK_RV C_GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info)
{
    FRAME_ENTER("C_GetTokenInfo", {argument("slot", id)});
    FRAME_REQUIRE_INITIALIZED();
    const Slot* slot = frame().findSlot(id);
    if (slot == nullptr)
        return CKR_SLOT_ID_INVALID;
    // A slot that exists without a token is told apart from an unknown slot, so a test can act out
    // a token being taken out of its reader.
    if (!slot->tokenPresent)
        return CKR_TOKEN_NOT_PRESENT;
    *info = slot->token;
    return CKR_OK;
}

CK_RV C_GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count)
{
    FRAME_ENTER("C_GetMechanismList", {argument("slot", id), pointerArgument("list", list)});
    FRAME_REQUIRE_INITIALIZED();
    // The slot is only checked for existence: the mechanisms belong to the frame, so all slots
    // report the same list, whether or not a token is present.
    if (frame().findSlot(id) == nullptr)
        return CKR_SLOT_ID_INVALID;
    const auto& mechanisms = frame().mechanisms;
    // A null list skips the copy and falls through to the line that sets the count, so the length
    // query and a successful copy both end with the full number of mechanisms.
    if (list != nullptr) {
        if (*count < mechanisms.size())
            return CKR_BUFFER_TOO_SMALL;
        std::copy(mechanisms.begin(), mechanisms.end(), list);
    }
    *count = mechanisms.size();
    return CKR_OK;
}

CK_RV C_OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                    CK_SESSION_HANDLE_PTR session)
{
    // The application pointer and the callback appear only in the record. They are not kept in the
    // session, so no notification can come from it.
    FRAME_ENTER("C_OpenSession", {argument("slot", id), argument("flags", flags),
                                  pointerArgument("application", application),
                                  pointerArgument("notify", reinterpret_cast<void*>(notify))});
    FRAME_REQUIRE_INITIALIZED();
    const Slot* slot = frame().findSlot(id);
    if (slot == nullptr)
        return CKR_SLOT_ID_INVALID;
    if (!slot->tokenPresent)
        return CKR_TOKEN_NOT_PRESENT;
    // PKCS#11 requires CKF_SERIAL_SESSION in every call. CKF_RW_SESSION is not needed for success;
    // it is merely kept with the other flags.
    if ((flags & CKF_SERIAL_SESSION) == 0)
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    *session = frame().nextSession++;
    // The handle has just been taken from a running counter, so this index creates a fresh session
    // with no operation and no search, and closing a session does not free its number for the next
    // one.
    Session& opened = frame().sessions[*session];
    // The slot ties the session to its token: C_FindObjectsInit searches only objects of this
    // slot, new objects are added to it, and C_CloseAllSessions selects by it.
    opened.slot = id;
    opened.flags = flags;
    return CKR_OK;
}

CK_RV C_CloseSession(CK_SESSION_HANDLE handle)
{
    FRAME_ENTER("C_CloseSession", {argument("session", handle)});
    FRAME_REQUIRE_INITIALIZED();
    // erase tells how many entries went: 1 for an open session, 0 for an unknown or already closed
    // handle. Any running operation or search goes with the session, while objects it created
    // stay.
    return frame().sessions.erase(handle) == 1 ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

CK_RV C_CloseAllSessions(CK_SLOT_ID id)
{
    FRAME_ENTER("C_CloseAllSessions", {argument("slot", id)});
    FRAME_REQUIRE_INITIALIZED();
    // Sessions of other slots keep their operations and searches. A slot with no open session is
    // not an error.
    std::erase_if(frame().sessions, [id](const auto& entry) { return entry.second.slot == id; });
    return CKR_OK;
}

CK_RV C_Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length)
{
    FRAME_ENTER("C_Login", {argument("session", handle), argument("user", user), "pin=" + hex(pin, length)});
    FRAME_REQUIRE_INITIALIZED();
    // The PIN and the user type are recorded but not checked, and no login state is kept: any PIN
    // succeeds on an open session. A test of a wrong or locked PIN has to force the return value.
    return frame().findSession(handle) == nullptr ? CKR_SESSION_HANDLE_INVALID : CKR_OK;
}

CK_RV C_Logout(CK_SESSION_HANDLE handle)
{
    FRAME_ENTER("C_Logout", {argument("session", handle)});
    FRAME_REQUIRE_INITIALIZED();
    // As C_Login stores nothing, this does not depend on an earlier login and only needs an open
    // session.
    return frame().findSession(handle) == nullptr ? CKR_SESSION_HANDLE_INVALID : CKR_OK;
}

// The template is taken without looking for required attributes. The object is placed in the
// session's slot, so other sessions on that slot can find it too, and closing this session does
// not remove it.
CK_RV C_CreateObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR object)
{
    FRAME_ENTER("C_CreateObject", {argument("session", handle), argument("count", count)});
    FRAME_REQUIRE_INITIALIZED();
    const Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    *object = frame().addObject(session->slot, attributes, count);
    return CKR_OK;
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object)
{
    FRAME_ENTER("C_DestroyObject", {argument("session", handle), argument("object", object)});
    FRAME_REQUIRE_INITIALIZED();
    if (frame().findSession(handle) == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    // The object goes from the frame at once, but a search that has already listed its handle in
    // another or the same session still returns it; using the handle afterwards gives the
    // invalid-handle errors.
    return frame().objects.erase(object) == 1 ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count)
{
    // Only the first attribute of the template goes into the record, as its type and its buffer
    // pointer. The pointer tells a length query (null) from a read of the value. The tests on
    // count keep an empty template from being read.
    FRAME_ENTER("C_GetAttributeValue", {argument("session", handle), argument("object", object),
                                        argument("type", count ? attributes[0].type : 0),
                                        pointerArgument("value", count ? attributes[0].pValue : nullptr)});
    FRAME_REQUIRE_INITIALIZED();
    if (frame().findSession(handle) == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    const auto found = frame().objects.find(object);
    if (found == frame().objects.end())
        return CKR_OBJECT_HANDLE_INVALID;
    // One bad attribute does not stop the loop: the others are still filled, and the last error
    // met is returned. With a missing attribute first and too small a buffer second, the result is
    // CKR_BUFFER_TOO_SMALL, so the caller must look at each ulValueLen to see which ones failed.
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& attribute = attributes[i];
        const auto value = found->second.attributes.find(attribute.type);
        if (value == found->second.attributes.end()) {
            // PKCS#11 marks an attribute that could not be given with this special length, which
            // is how a caller tells it from a value of zero bytes.
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (attribute.pValue == nullptr) {
            // A length query for this attribute alone; one template can mix queries and reads.
            attribute.ulValueLen = value->second.size();
        } else if (attribute.ulValueLen < value->second.size()) {
            // Unlike giveOutput, the needed size is not reported here; the caller learns it by
            // asking again with a null pValue.
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
        } else {
            std::copy(value->second.begin(), value->second.end(), static_cast<unsigned char*>(attribute.pValue));
            // Shrinks the length from the buffer's size to the value's: a 20-byte value read into
            // 64 bytes leaves ulValueLen at 20.
            attribute.ulValueLen = value->second.size();
        }
    }
    return rv;
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count)
{
    // The record holds the count but the type and bytes of the first attribute only. A test that
    // must see each value has to watch one-attribute calls.
    FRAME_ENTER("C_SetAttributeValue",
                {argument("session", handle), argument("object", object), argument("count", count),
                 argument("type", count ? attributes[0].type : 0),
                 "value=" + (count ? hex(attributes[0].pValue, attributes[0].ulValueLen) : std::string("null"))});
    FRAME_REQUIRE_INITIALIZED();
    if (frame().findSession(handle) == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    const auto found = frame().objects.find(object);
    if (found == frame().objects.end())
        return CKR_OBJECT_HANDLE_INVALID;
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto* value = static_cast<const unsigned char*>(attributes[i].pValue);
        // Adds the attribute if the object lacks it and replaces it otherwise; no attribute is
        // treated as read-only. The bytes are copied, so the caller may reuse its buffer.
        found->second.attributes[attributes[i].type] = Bytes(value, value + attributes[i].ulValueLen);
    }
    return CKR_OK;
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    FRAME_ENTER("C_FindObjectsInit", {argument("session", handle), argument("count", count)});
    FRAME_REQUIRE_INITIALIZED();
    Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    // The search has its own flag apart from session->operation, so it can run while a signature
    // or digest is active in the same session. Only a second search is refused, until
    // C_FindObjectsFinal.
    if (session->searching)
        return CKR_OPERATION_ACTIVE;
    session->searching = true;
    // C_FindObjectsFinal leaves the old handles and the cursor in place, so they have to be reset
    // here or the new search would start among the old results.
    session->found.clear();
    session->cursor = 0;
    // The result is fixed at this moment. Objects created or changed after this call do not alter
    // what C_FindObjects returns.
    for (const auto& [object, value] : frame().objects) {
        if (value.slot == session->slot && matches(value, attributes, count))
            session->found.push_back(object);
    }
    return CKR_OK;
}

CK_RV C_FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max, CK_ULONG_PTR count)
{
    FRAME_ENTER("C_FindObjects", {argument("session", handle), argument("max", max)});
    FRAME_REQUIRE_INITIALIZED();
    Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    if (!session->searching)
        return CKR_OPERATION_NOT_INITIALIZED;
    // A scripted answer: that many copies of the first match at every call, a search without end.
    if (const auto scripted = frame().outputs.find("C_FindObjects"); scripted != frame().outputs.end()) {
        // The scripted announced length serves as a number of handles here, limited by the
        // caller's array: 1000 announced with max 10 gives 10.
        const CK_ULONG n = std::min<CK_ULONG>(max, scripted->second.announcedLength);
        // With no match the handle 1 is given, so the endless answer works even with no objects.
        // The cursor is not moved, so the next call answers the same.
        std::fill_n(objects, n, session->found.empty() ? CK_OBJECT_HANDLE{1} : session->found.front());
        *count = n;
        return CKR_OK;
    }
    // The cursor never passes the end of the list, so the subtraction cannot wrap. With 5 matches,
    // a cursor at 3 and max 10, this call returns 2 and the next one returns 0, which is the sign
    // that the search is over.
    const std::size_t n = std::min<std::size_t>(max, session->found.size() - session->cursor);
    std::copy_n(session->found.begin() + static_cast<std::ptrdiff_t>(session->cursor), n, objects);
    session->cursor += n;
    *count = n;
    return CKR_OK;
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE handle)
{
    FRAME_ENTER("C_FindObjectsFinal", {argument("session", handle)});
    FRAME_REQUIRE_INITIALIZED();
    Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    if (!session->searching)
        return CKR_OPERATION_NOT_INITIALIZED;
    // Lets the next C_FindObjectsInit through. It may be called before all matches have been
    // fetched; the rest is then dropped.
    session->searching = false;
    return CKR_OK;
}

// No key material is computed here: each template is passed to addObject to make one object in the
// session's slot. The mechanism is only recorded.
CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR publicTemplate,
                        CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                        CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey)
{
    FRAME_ENTER("C_GenerateKeyPair", {argument("session", handle),
                                      argument("mechanism", mechanism ? mechanism->mechanism : 0),
                                      argument("publicCount", publicCount), argument("privateCount", privateCount)});
    FRAME_REQUIRE_INITIALIZED();
    const Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    *publicKey = frame().addObject(session->slot, publicTemplate, publicCount);
    *privateKey = frame().addObject(session->slot, privateTemplate, privateCount);
    return CKR_OK;
}

CK_RV C_SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    // The literal is the name under which the call is recorded and can be given a forced value, so
    // it has to be the PKCS#11 name.
    return startOperation("C_SignInit", handle, mechanism, key, Operation::Sign);
}

CK_RV C_Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength)
{
    return runOperation("C_Sign", handle, data, length, out, outLength, Operation::Sign);
}

CK_RV C_EncryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    return startOperation("C_EncryptInit", handle, mechanism, key, Operation::Encrypt);
}

CK_RV C_Encrypt(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
                CK_ULONG_PTR outLength)
{
    // The output need not bear any relation to the data; a test that wants C_Decrypt to undo
    // C_Encrypt has to arrange the answers of both.
    return runOperation("C_Encrypt", handle, data, length, out, outLength, Operation::Encrypt);
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    return startOperation("C_DecryptInit", handle, mechanism, key, Operation::Decrypt);
}

CK_RV C_Decrypt(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
                CK_ULONG_PTR outLength)
{
    return runOperation("C_Decrypt", handle, data, length, out, outLength, Operation::Decrypt);
}

// The base key and the mechanism are recorded but not looked up or used. The new object is made
// from the caller's template alone, so the result does not depend on the parameter.
CK_RV C_DeriveKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE baseKey,
                  CK_ATTRIBUTE_PTR attributes, CK_ULONG count, CK_OBJECT_HANDLE_PTR key)
{
    FRAME_ENTER("C_DeriveKey", {argument("session", handle), argument("mechanism", mechanism ? mechanism->mechanism : 0),
                                "parameter=" + (mechanism ? hex(mechanism->pParameter, mechanism->ulParameterLen) : "null"),
                                argument("base", baseKey), argument("count", count)});
    FRAME_REQUIRE_INITIALIZED();
    const Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    *key = frame().addObject(session->slot, attributes, count);
    return CKR_OK;
}

CK_RV C_WrapKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE wrappingKey,
                CK_OBJECT_HANDLE key, CK_BYTE_PTR out, CK_ULONG_PTR length)
{
    FRAME_ENTER("C_WrapKey", {argument("session", handle), argument("mechanism", mechanism ? mechanism->mechanism : 0),
                              "parameter=" + (mechanism ? hex(mechanism->pParameter, mechanism->ulParameterLen) : "null"),
                              argument("wrapping", wrappingKey), argument("key", key), pointerArgument("out", out)});
    FRAME_REQUIRE_INITIALIZED();
    Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    // Wrapping has no Init step, so there is no operation to check and no input data: the answer
    // is chosen with empty input. The keys' handles are only in the record. The length query and
    // the buffer check work as for C_Sign.
    return giveOutput("C_WrapKey", *session, Bytes(), out, length);
}

CK_RV C_UnwrapKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE unwrappingKey,
                  CK_BYTE_PTR wrapped, CK_ULONG wrappedLength, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                  CK_OBJECT_HANDLE_PTR key)
{
    // The wrapped bytes go no further than this record. The object made below comes from the
    // template, so a test checks what was passed in by reading the record.
    FRAME_ENTER("C_UnwrapKey", {argument("session", handle), argument("mechanism", mechanism ? mechanism->mechanism : 0),
                                argument("unwrapping", unwrappingKey), "wrapped=" + hex(wrapped, wrappedLength),
                                argument("count", count)});
    FRAME_REQUIRE_INITIALIZED();
    const Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    *key = frame().addObject(session->slot, attributes, count);
    return CKR_OK;
}

CK_RV C_InitPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR pin, CK_ULONG length)
{
    FRAME_ENTER("C_InitPIN", {argument("session", handle), "pin=" + hex(pin, length)});
    FRAME_REQUIRE_INITIALIZED();
    // The PIN is not stored, so it has no effect on a later C_Login.
    return frame().findSession(handle) == nullptr ? CKR_SESSION_HANDLE_INVALID : CKR_OK;
}

CK_RV C_SetPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
               CK_ULONG newLength)
{
    FRAME_ENTER("C_SetPIN", {argument("session", handle), "old=" + hex(oldPin, oldLength), "new=" + hex(newPin, newLength)});
    FRAME_REQUIRE_INITIALIZED();
    // The old PIN is not compared and the new one is not kept: C_Login accepts both before and
    // after this call.
    return frame().findSession(handle) == nullptr ? CKR_SESSION_HANDLE_INVALID : CKR_OK;
}

CK_RV C_DigestInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism)
{
    FRAME_ENTER("C_DigestInit", {argument("session", handle), argument("mechanism", mechanism ? mechanism->mechanism : 0),
                                 "parameter=" + (mechanism ? hex(mechanism->pParameter, mechanism->ulParameterLen) : "null")});
    FRAME_REQUIRE_INITIALIZED();
    Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    if (mechanism == nullptr)
        return CKR_ARGUMENTS_BAD;
    // A digest does not displace an operation that is already active, so a signature started in
    // this session has to be finished first.
    if (session->operation != Operation::None)
        return CKR_OPERATION_ACTIVE;
    session->operation = Operation::Digest;
    session->mechanism = mechanism->mechanism;
    // C_DigestFinal does not clear the collected input, so without this line a second digest would
    // start with the bytes of the first.
    session->input.clear();
    return CKR_OK;
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length)
{
    FRAME_ENTER("C_DigestUpdate", {argument("session", handle), "data=" + hex(data, length)});
    FRAME_REQUIRE_INITIALIZED();
    Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    if (session->operation != Operation::Digest)
        return CKR_OPERATION_NOT_INITIALIZED;
    // The parts are joined in call order: updates with "ab" and "c" make C_DigestFinal ask for the
    // output of "abc". The division into parts is visible only in the record.
    session->input.insert(session->input.end(), data, data + length);
    return CKR_OK;
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR length)
{
    FRAME_ENTER("C_DigestFinal", {argument("session", handle), pointerArgument("out", out),
                                  argument("length", length ? *length : 0)});
    FRAME_REQUIRE_INITIALIZED();
    Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    if (session->operation != Operation::Digest)
        return CKR_OPERATION_NOT_INITIALIZED;
    // giveOutput gets its own copy of the input and the session separately. The collected bytes
    // stay in the session, so after a length query or too small a buffer the repeated call digests
    // the same data.
    const Bytes input = session->input;
    return giveOutput("C_DigestFinal", *session, input, out, length);
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    return startOperation("C_VerifyInit", handle, mechanism, key, Operation::Verify);
}

// Every signature matches unless a forced value says otherwise.
CK_RV C_Verify(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
               CK_ULONG signatureLength)
{
    FRAME_ENTER("C_Verify", {argument("session", handle), "data=" + hex(data, length),
                             "signature=" + hex(signature, signatureLength)});
    FRAME_REQUIRE_INITIALIZED();
    Session* session = frame().findSession(handle);
    if (session == nullptr)
        return CKR_SESSION_HANDLE_INVALID;
    if (session->operation != Operation::Verify)
        return CKR_OPERATION_NOT_INITIALIZED;
    // Ends the operation without looking at the signature or its length, so each C_Verify needs
    // its own C_VerifyInit. A forced value returns earlier, in FRAME_ENTER, and does not reach
    // this line.
    session->operation = Operation::None;
    return CKR_OK;
}

// Every other function of the list: recorded, and not supported.
template <const char* Name, class Function> struct Unsupported;
// The specialisation takes the function pointer type of a list entry apart to get its parameters,
// so call has exactly the signature that entry needs and no stub has to be written by hand. Each
// name makes a separate instance, which is how the record can tell the stubs apart.
template <const char* Name, class... Args> struct Unsupported<Name, CK_RV (*)(Args...)> {
    static CK_RV call(Args...)
    {
        // A forced value still works here, so a test can make an unsupported function return
        // something else, CKR_OK excepted, since that value means nothing is forced. The answer is
        // the same before C_Initialize.
        FRAME_ENTER(Name, {});
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
};

// Builds a complete list by value. It is called twice, for the list that callers see and for the
// untouched copy setListed restores from.
CK_FUNCTION_LIST makeList()
{
    CK_FUNCTION_LIST l{};
    // The version a caller reads to learn which functions the list has: 2.20, the Cryptoki 2.x
    // layout of the entries below.
    l.version = {2, 20};
// The assignment also checks the signature: a function above whose parameters differ from the
// PKCS#11 type does not compile.
#define FRAME_SUPPORTED(f) l.f = &f;
// A string literal cannot be a template argument, but a static array can, hence the local name.
// The braces give each use its own scope, so the many arrays called name do not clash.
#define FRAME_UNSUPPORTED(f)                                                                                 \
    {                                                                                                        \
        static constexpr char name[] = #f;                                                                   \
        l.f = &Unsupported<name, decltype(l.f)>::call;                                                       \
    }
    // Entries are set by member name, so the order of these lines has no effect on the list,
    // unlike the order of names in setListed. An entry left out would stay null, because the list
    // starts zeroed.
    FRAME_SUPPORTED(C_Initialize)
    FRAME_SUPPORTED(C_Finalize)
    FRAME_SUPPORTED(C_GetInfo)
    l.C_GetFunctionList = &C_GetFunctionListEntry;
    FRAME_SUPPORTED(C_GetSlotList)
    FRAME_SUPPORTED(C_GetSlotInfo)
    FRAME_SUPPORTED(C_GetTokenInfo)
    FRAME_SUPPORTED(C_GetMechanismList)
    FRAME_UNSUPPORTED(C_GetMechanismInfo)
    FRAME_UNSUPPORTED(C_InitToken)
    FRAME_SUPPORTED(C_InitPIN)
    FRAME_SUPPORTED(C_SetPIN)
    FRAME_SUPPORTED(C_OpenSession)
    FRAME_SUPPORTED(C_CloseSession)
    FRAME_SUPPORTED(C_CloseAllSessions)
    FRAME_UNSUPPORTED(C_GetSessionInfo)
    FRAME_UNSUPPORTED(C_GetOperationState)
    FRAME_UNSUPPORTED(C_SetOperationState)
    FRAME_SUPPORTED(C_Login)
    FRAME_SUPPORTED(C_Logout)
    FRAME_SUPPORTED(C_CreateObject)
    FRAME_UNSUPPORTED(C_CopyObject)
    FRAME_SUPPORTED(C_DestroyObject)
    FRAME_UNSUPPORTED(C_GetObjectSize)
    FRAME_SUPPORTED(C_GetAttributeValue)
    FRAME_SUPPORTED(C_SetAttributeValue)
    FRAME_SUPPORTED(C_FindObjectsInit)
    FRAME_SUPPORTED(C_FindObjects)
    FRAME_SUPPORTED(C_FindObjectsFinal)
    FRAME_SUPPORTED(C_EncryptInit)
    FRAME_SUPPORTED(C_Encrypt)
    FRAME_UNSUPPORTED(C_EncryptUpdate)
    FRAME_UNSUPPORTED(C_EncryptFinal)
    FRAME_SUPPORTED(C_DecryptInit)
    FRAME_SUPPORTED(C_Decrypt)
    FRAME_UNSUPPORTED(C_DecryptUpdate)
    FRAME_UNSUPPORTED(C_DecryptFinal)
    FRAME_SUPPORTED(C_DigestInit)
    FRAME_UNSUPPORTED(C_Digest)
    FRAME_SUPPORTED(C_DigestUpdate)
    FRAME_UNSUPPORTED(C_DigestKey)
    FRAME_SUPPORTED(C_DigestFinal)
    FRAME_SUPPORTED(C_SignInit)
    FRAME_SUPPORTED(C_Sign)
    FRAME_UNSUPPORTED(C_SignUpdate)
    FRAME_UNSUPPORTED(C_SignFinal)
    FRAME_UNSUPPORTED(C_SignRecoverInit)
    FRAME_UNSUPPORTED(C_SignRecover)
    FRAME_SUPPORTED(C_VerifyInit)
    FRAME_SUPPORTED(C_Verify)
    FRAME_UNSUPPORTED(C_VerifyUpdate)
    FRAME_UNSUPPORTED(C_VerifyFinal)
    FRAME_UNSUPPORTED(C_VerifyRecoverInit)
    FRAME_UNSUPPORTED(C_VerifyRecover)
    FRAME_UNSUPPORTED(C_DigestEncryptUpdate)
    FRAME_UNSUPPORTED(C_DecryptDigestUpdate)
    FRAME_UNSUPPORTED(C_SignEncryptUpdate)
    FRAME_UNSUPPORTED(C_DecryptVerifyUpdate)
    FRAME_UNSUPPORTED(C_GenerateKey)
    FRAME_SUPPORTED(C_GenerateKeyPair)
    FRAME_SUPPORTED(C_WrapKey)
    FRAME_SUPPORTED(C_UnwrapKey)
    FRAME_SUPPORTED(C_DeriveKey)
    FRAME_UNSUPPORTED(C_SeedRandom)
    FRAME_UNSUPPORTED(C_GenerateRandom)
    FRAME_UNSUPPORTED(C_GetFunctionStatus)
    FRAME_UNSUPPORTED(C_CancelFunction)
    FRAME_UNSUPPORTED(C_WaitForSlotEvent)
#undef FRAME_SUPPORTED
#undef FRAME_UNSUPPORTED
    return l;
}

} // namespace

// Gives the same list at every call, made on first use. It can be changed, and setListed does so
// in place, so a pointer fetched earlier sees an entry disappear or return.
CK_FUNCTION_LIST* functionList()
{
    static CK_FUNCTION_LIST list = makeList();
    return &list;
}

// Makes one entry of the shared list null or puts it back, to act out a module that lacks a
// function. Returns false, with nothing changed, when the name is not in the list. The change
// lasts until the opposite call, and repeating a call does no harm.
bool setListed(const std::string& function, bool listed)
{
    // The entries in the standard order, after the version; each one a function pointer.
    static constexpr const char* names[] = {
        "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetFunctionList", "C_GetSlotList", "C_GetSlotInfo",
        "C_GetTokenInfo", "C_GetMechanismList", "C_GetMechanismInfo", "C_InitToken", "C_InitPIN", "C_SetPIN",
        "C_OpenSession", "C_CloseSession", "C_CloseAllSessions", "C_GetSessionInfo", "C_GetOperationState",
        "C_SetOperationState", "C_Login", "C_Logout", "C_CreateObject", "C_CopyObject", "C_DestroyObject",
        "C_GetObjectSize", "C_GetAttributeValue", "C_SetAttributeValue", "C_FindObjectsInit", "C_FindObjects",
        "C_FindObjectsFinal", "C_EncryptInit", "C_Encrypt", "C_EncryptUpdate", "C_EncryptFinal", "C_DecryptInit",
        "C_Decrypt", "C_DecryptUpdate", "C_DecryptFinal", "C_DigestInit", "C_Digest", "C_DigestUpdate",
        "C_DigestKey", "C_DigestFinal", "C_SignInit", "C_Sign", "C_SignUpdate", "C_SignFinal", "C_SignRecoverInit",
        "C_SignRecover", "C_VerifyInit", "C_Verify", "C_VerifyUpdate", "C_VerifyFinal", "C_VerifyRecoverInit",
        "C_VerifyRecover", "C_DigestEncryptUpdate", "C_DecryptDigestUpdate", "C_SignEncryptUpdate",
        "C_DecryptVerifyUpdate", "C_GenerateKey", "C_GenerateKeyPair", "C_WrapKey", "C_UnwrapKey", "C_DeriveKey",
        "C_SeedRandom", "C_GenerateRandom", "C_GetFunctionStatus", "C_CancelFunction", "C_WaitForSlotEvent"};
    // The offsets below hold only if the entries lie without gaps and names has one item for each.
    // This stops the build when an item is missing or added, but it cannot notice two names in the
    // wrong order.
    static_assert(sizeof(CK_FUNCTION_LIST) == offsetof(CK_FUNCTION_LIST, C_Initialize) + std::size(names) * sizeof(void*));
    // A second list that is never changed. The original pointer of a nulled entry can no longer be
    // read from the shared list, so it is taken from here.
    static const CK_FUNCTION_LIST complete = makeList();
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (function != names[i])
            continue;
        // The index in names becomes a byte position. With 8-byte pointers and the first entry at
        // offset 8, C_GetInfo has index 2 and lies at 8 + 2 * 8 = 24. Taking the start from
        // offsetof also covers a packed structure, where it differs.
        const std::size_t offset = offsetof(CK_FUNCTION_LIST, C_Initialize) + i * sizeof(void*);
        // The entries have different function pointer types, so they are handled as raw bytes of
        // pointer size; one loop then serves them all.
        auto* entry = reinterpret_cast<unsigned char*>(functionList()) + offset;
        if (listed)
            std::memcpy(entry, reinterpret_cast<const unsigned char*>(&complete) + offset, sizeof(void*));
        else
            std::memset(entry, 0, sizeof(void*));
        return true;
    }
    return false;
}

} // namespace p11frame
