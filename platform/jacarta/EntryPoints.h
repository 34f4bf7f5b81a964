#pragma once

// What the module's entry points share: the frame, the lock and the translation of failures, sessions
// and templates. The entry points themselves are grouped by what they work on.
#include "platform/jacarta/Applet.h"
#include "platform/jacarta/CardError.h"
#include "platform/jacarta/CardObjects.h"
#include "testing/p11frame/frame.h"

#include <p11-kit/pkcs11.h>

#include <mutex>
#include <new>
#include <optional>

namespace jc::entry
{

using p11frame::Frame;
using p11frame::Operation;
using p11frame::Session;

// The frame's own functions, which the module's replace or call on.
CK_FUNCTION_LIST& base();

Frame& frame();
Session& session(CK_SESSION_HANDLE handle);
void requireReadWrite(const Session& opened);
bool userLoggedIn(CK_SLOT_ID slot);
// The card object a handle names, on the session's slot.
CardObject cardObject(Applet& applet, const Session& opened, CK_OBJECT_HANDLE handle);
std::optional<Bytes> templateValue(const CK_ATTRIBUTE* attributes, CK_ULONG count, CK_ATTRIBUTE_TYPE type);
bool templateFlag(const CK_ATTRIBUTE* attributes, CK_ULONG count, CK_ATTRIBUTE_TYPE type, bool fallback);
void writeTemplate(Applet& applet, const CardObject& object, const CK_ATTRIBUTE* attributes, CK_ULONG count);
void wipe(Bytes& secret);
// The PKCS#11 rule for variable-length output.
CK_RV giveOutput(const Bytes& bytes, CK_BYTE_PTR out, CK_ULONG_PTR length);
// The signature's halves as the card wants them (r, s) from the module's form, and back.
Bytes exchangeHalves(const Bytes& value);

// Runs one entry point under the frame's lock with every failure turned into its return value.
template <class Work> CK_RV guarded(Work work)
{
    std::lock_guard lock(frame().mutex);
    if (!frame().initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    try {
        return work();
    } catch (const CardError& error) {
        return error.value();
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

// Slots, sessions, logins and PINs.
CK_RV C_Finalize(CK_VOID_PTR reserved);
CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count);
CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info);
CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info);
CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                    CK_SESSION_HANDLE_PTR handle);
CK_RV C_CloseSession(CK_SESSION_HANDLE handle);
CK_RV C_CloseAllSessions(CK_SLOT_ID slot);
CK_RV C_Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length);
CK_RV C_Logout(CK_SESSION_HANDLE handle);
CK_RV C_SetPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
               CK_ULONG newLength);

// Objects.
CK_RV C_CreateObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR object);
CK_RV C_DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object);
CK_RV C_GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count);
CK_RV C_SetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count);
CK_RV C_FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count);

// Keys, signatures and digests.
CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR publicTemplate,
                        CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                        CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey);
CK_RV C_SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
CK_RV C_Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength);
CK_RV C_VerifyInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
CK_RV C_Verify(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
               CK_ULONG signatureLength);
CK_RV C_DigestInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism);
CK_RV C_DigestFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR length);
CK_RV C_Digest(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength);

} // namespace jc::entry
