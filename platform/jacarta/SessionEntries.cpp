// The slot, session, login and PIN functions: logins go to the card, in Windows-1251.
#include "platform/jacarta/Applet.h"
#include "platform/jacarta/CardError.h"
#include "platform/jacarta/CardObjects.h"
#include "platform/jacarta/EntryPoints.h"
#include "platform/jacarta/PinEncoding.h"
#include "platform/jacarta/TokenSlots.h"

#include <algorithm>
#include <cstring>

namespace jc::entry
{

CK_RV C_Finalize(CK_VOID_PTR reserved)
{
    std::lock_guard lock(frame().mutex);
    // The login map is a static that outlives the frame's state, so it is emptied here; otherwise
    // the next C_Initialize would start with tokens still recorded as logged in.
    jc::logins().clear();
    return base().C_Finalize(reserved);
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count)
{
    return guarded([&] {
        if (count == nullptr)
            return CKR_ARGUMENTS_BAD;
        // The base answers from the frame's slots, so they are brought up to date first; a card
        // inserted or removed since the last call shows in this answer.
        jc::refreshSlots();
        return base().C_GetSlotList(tokenPresent, slots, count);
    });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info)
{
    return guarded([&] {
        if (info == nullptr)
            return CKR_ARGUMENTS_BAD;
        jc::refreshSlots();
        // Throws CKR_SLOT_ID_INVALID for an unknown slot, which keeps the index into frame().slots
        // below within range.
        const std::string reader = jc::slotReader(slot);
        *info = CK_SLOT_INFO{};
        // PKCS#11 text fields have a fixed width, are filled up with spaces and carry no
        // terminating zero. A reader name longer than the field is cut.
        std::memset(info->slotDescription, ' ', sizeof(info->slotDescription));
        std::memcpy(info->slotDescription, reader.data(), std::min(reader.size(), sizeof(info->slotDescription)));
        std::memset(info->manufacturerID, ' ', sizeof(info->manufacturerID));
        std::memcpy(info->manufacturerID, "Orvex stand-in", 14);
        info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (frame().slots[slot].tokenPresent ? CKF_TOKEN_PRESENT : 0);
        return CKR_OK;
    });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    return guarded([&] {
        if (info == nullptr)
            return CKR_ARGUMENTS_BAD;
        *info = jc::readTokenInfo(slot);
        return CKR_OK;
    });
}

CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                    CK_SESSION_HANDLE_PTR handle)
{
    return guarded([&] {
        jc::refreshSlots();
        return base().C_OpenSession(slot, flags, application, notify, handle);
    });
}

// The token's login ends with its last session.
void endLoginWithoutSessions(CK_SLOT_ID slot)
{
    // One remaining session on the slot is enough to keep the login.
    for (const auto& entry : frame().sessions) {
        if (entry.second.slot == slot)
            return;
    }
    // erase gives 1 just when a login was recorded, so a token without one causes no card traffic
    // here.
    if (jc::logins().erase(slot) == 1) {
        try {
            Applet(jc::slotReader(slot)).returnToGuestMode();
        } catch (const CardError&) {
            // The card is gone: nobody is logged in on it any more.
        }
    }
}

CK_RV C_CloseSession(CK_SESSION_HANDLE handle)
{
    return guarded([&] {
        // Copied before the close, because afterwards the handle no longer leads to its slot.
        const CK_SLOT_ID slot = session(handle).slot;
        const CK_RV rv = base().C_CloseSession(handle);
        endLoginWithoutSessions(slot);
        return rv;
    });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slot)
{
    return guarded([&] {
        const CK_RV rv = base().C_CloseAllSessions(slot);
        endLoginWithoutSessions(slot);
        return rv;
    });
}

CK_RV C_Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length)
{
    return guarded([&] {
        const CK_SLOT_ID slot = session(handle).slot;
        if (user != CKU_USER && user != CKU_SO)
            return CKR_USER_TYPE_INVALID;
        // Answered from the recorded login before the PIN is looked at, so a repeated login costs
        // no try on the card, even with a wrong PIN.
        if (jc::logins().count(slot) != 0)
            return jc::logins()[slot] == user ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        // This check reads the chip data from the card, so it comes after the ones that need no
        // card.
        if (user == CKU_SO && !jc::isGost2(slot))
            return CKR_USER_TYPE_INVALID;
        // Converted before the applet is opened: a PIN that is no valid UTF-8 ends here and uses
        // up no try.
        Bytes encoded = jc::utf8ToCp1251(pin, length);
        Applet applet(jc::slotReader(slot));
        applet.returnToGuestMode();
        try {
            applet.verifyPin(user == CKU_SO ? jc::ADMIN_PIN : jc::USER_PIN, encoded);
        } catch (...) {
            // The encoded PIN is wiped on failure as well as on success. The login is recorded
            // further down, so a refused PIN leaves no entry in the map.
            wipe(encoded);
            throw;
        }
        wipe(encoded);
        jc::logins()[slot] = user;
        return CKR_OK;
    });
}

CK_RV C_Logout(CK_SESSION_HANDLE handle)
{
    return guarded([&] {
        const CK_SLOT_ID slot = session(handle).slot;
        // The record goes first: if the card call below throws, the token already counts as logged
        // out.
        if (jc::logins().erase(slot) == 0)
            return CKR_USER_NOT_LOGGED_IN;
        Applet(jc::slotReader(slot)).returnToGuestMode();
        return CKR_OK;
    });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
               CK_ULONG newLength)
{
    return guarded([&] {
        const Session& opened = session(handle);
        requireReadWrite(opened);
        // Both PINs are converted before the card is touched, so an unusable new PIN is refused
        // without trying the old one.
        Bytes oldEncoded = jc::utf8ToCp1251(oldPin, oldLength);
        Bytes newEncoded = jc::utf8ToCp1251(newPin, newLength);
        const auto cleanUp = [&] {
            wipe(oldEncoded);
            wipe(newEncoded);
        };
        try {
            Applet applet(jc::slotReader(opened.slot));
            // Read before the mode changes; it decides whether the new PIN is verified after the
            // change.
            const bool loggedIn = userLoggedIn(opened.slot);
            applet.returnToGuestMode();
            applet.changePin(oldEncoded, newEncoded);
            // The change leaves the applet in the guest mode; a logged-in token stays logged in.
            if (loggedIn)
                applet.verifyPin(jc::USER_PIN, newEncoded);
        } catch (...) {
            cleanUp();
            throw;
        }
        cleanUp();
        return CKR_OK;
    });
}

} // namespace jc::entry
