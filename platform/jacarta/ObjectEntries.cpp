// The object functions: token objects live on the card, session objects in the frame.
#include "platform/jacarta/Applet.h"
#include "platform/jacarta/CardError.h"
#include "platform/jacarta/CardObjects.h"
#include "platform/jacarta/EntryPoints.h"
#include "platform/jacarta/TokenSlots.h"

#include <algorithm>
#include <cstring>

namespace jc::entry
{

// Only a template with CKA_TOKEN true puts the object on the card; otherwise the frame makes a
// session object. For the card, class, session and login are checked before createObject, so a
// refusal there leaves nothing behind.
CK_RV C_CreateObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR object)
{
    return guarded([&] {
        if (object == nullptr || (attributes == nullptr && count != 0))
            return CKR_ARGUMENTS_BAD;
        if (!templateFlag(attributes, count, CKA_TOKEN, false))
            return base().C_CreateObject(handle, attributes, count, object);
        const Session& opened = session(handle);
        requireReadWrite(opened);
        const auto objectClass = templateValue(attributes, count, CKA_CLASS);
        if (!objectClass || objectClass->size() != sizeof(CK_OBJECT_CLASS))
            return CKR_TEMPLATE_INCOMPLETE;
        CK_OBJECT_CLASS value = 0;
        // Copied out because the bytes carry no alignment promise for CK_OBJECT_CLASS; the size
        // check above keeps the copy within both.
        std::memcpy(&value, objectClass->data(), sizeof(value));
        if (value == CKO_PRIVATE_KEY || value == CKO_SECRET_KEY)
            return CKR_TEMPLATE_INCONSISTENT;
        if (templateFlag(attributes, count, CKA_PRIVATE, false) && !userLoggedIn(opened.slot))
            return CKR_USER_NOT_LOGGED_IN;
        Applet applet(jc::slotReader(opened.slot));
        const CardObject created{applet.createObject(value == CKO_PUBLIC_KEY ? jc::PUBLIC_KEY_OBJECT : jc::OTHER_OBJECT),
                                 value == CKO_PUBLIC_KEY ? jc::PUBLIC_KEY_OBJECT : jc::OTHER_OBJECT};
        // The object exists before its attributes do, so a failed write removes it again and the
        // caller gets the write's error.
        try {
            writeTemplate(applet, created, attributes, count);
        } catch (const CardError&) {
            applet.deleteObject(created.id);
            throw;
        }
        *object = jc::cardHandle(opened.slot, created.id);
        return CKR_OK;
    });
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object)
{
    return guarded([&] {
        if (!jc::isCardHandle(object))
            return base().C_DestroyObject(handle, object);
        const Session& opened = session(handle);
        requireReadWrite(opened);
        Applet applet(jc::slotReader(opened.slot));
        // cardObject looks the object up first, so a handle for another slot or an object already
        // gone gives CKR_OBJECT_HANDLE_INVALID before anything is deleted.
        applet.deleteObject(cardObject(applet, opened, object).id);
        return CKR_OK;
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count)
{
    return guarded([&] {
        if (!jc::isCardHandle(object))
            return base().C_GetAttributeValue(handle, object, attributes, count);
        if (attributes == nullptr && count != 0)
            return CKR_ARGUMENTS_BAD;
        const Session& opened = session(handle);
        Applet applet(jc::slotReader(opened.slot));
        const CardObject card = cardObject(applet, opened, object);
        // Each attribute is answered on its own: one that cannot be given gets
        // CK_UNAVAILABLE_INFORMATION as its length and the loop goes on. rv keeps the last such
        // failure and later successes do not clear it, so a sensitive value followed by a missing
        // attribute returns CKR_ATTRIBUTE_TYPE_INVALID.
        CK_RV rv = CKR_OK;
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_ATTRIBUTE& attribute = attributes[i];
            std::optional<Bytes> value;
            try {
                value = jc::readObjectAttribute(applet, card, attribute.type);
            } catch (const CardError& error) {
                // Only the sensitive case belongs to a single attribute; another card error ends
                // the whole call, with the entries handled so far already changed.
                if (error.value() != CKR_ATTRIBUTE_SENSITIVE)
                    throw;
                attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = CKR_ATTRIBUTE_SENSITIVE;
                continue;
            }
            if (!value) {
                attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = CKR_ATTRIBUTE_TYPE_INVALID;
            } else if (attribute.pValue == nullptr) {
                attribute.ulValueLen = value->size();
            } else if (attribute.ulValueLen < value->size()) {
                attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = CKR_BUFFER_TOO_SMALL;
            } else {
                std::copy(value->begin(), value->end(), static_cast<unsigned char*>(attribute.pValue));
                attribute.ulValueLen = value->size();
            }
        }
        return rv;
    });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count)
{
    return guarded([&] {
        if (!jc::isCardHandle(object))
            return base().C_SetAttributeValue(handle, object, attributes, count);
        if (attributes == nullptr && count != 0)
            return CKR_ARGUMENTS_BAD;
        const Session& opened = session(handle);
        requireReadWrite(opened);
        Applet applet(jc::slotReader(opened.slot));
        // The attributes are stored one by one and nothing is rolled back here: if the third
        // fails, the first two keep their new values.
        writeTemplate(applet, cardObject(applet, opened, object), attributes, count);
        return CKR_OK;
    });
}

bool sessionObjectMatches(const p11frame::Object& object, const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    // Every attribute must be equal in length and bytes, and an empty template matches any object.
    // The length is compared first, so std::equal stays within the stored value; for length 0 the
    // pointer, which may be null, is left alone.
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto found = object.attributes.find(attributes[i].type);
        const auto* wanted = static_cast<const unsigned char*>(attributes[i].pValue);
        if (found == object.attributes.end() || found->second.size() != attributes[i].ulValueLen ||
            (attributes[i].ulValueLen != 0 && !std::equal(found->second.begin(), found->second.end(), wanted)))
            return false;
    }
    return true;
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    return guarded([&] {
        if (attributes == nullptr && count != 0)
            return CKR_ARGUMENTS_BAD;
        Session& opened = session(handle);
        if (opened.searching)
            return CKR_OPERATION_ACTIVE;
        std::vector<CK_OBJECT_HANDLE> found;
        // A template without CKA_TOKEN searches the card too, unlike in C_CreateObject, where a
        // missing flag means a session object.
        if (templateFlag(attributes, count, CKA_TOKEN, true)) {
            Applet applet(jc::slotReader(opened.slot));
            std::vector<std::pair<std::uint8_t, std::uint8_t>> objects;
            try {
                objects = applet.objects();
            } catch (const CardError& error) {
                // A card with a PIN shows nothing before the login.
                if (error.value() != CKR_USER_NOT_LOGGED_IN)
                    throw;
            }
            const bool user = userLoggedIn(opened.slot);
            for (const auto& [id, type] : objects) {
                const CardObject object{id, type};
                // An object without a CKA_PRIVATE attribute gives nothing, which is not equal to
                // CK_TRUE, so it stays visible before the login. Private ones are skipped before
                // matching, so a template cannot bring them up.
                if (!user && jc::readObjectAttribute(applet, object, CKA_PRIVATE) == Bytes{CK_TRUE})
                    continue;
                if (jc::matches(applet, object, attributes, count))
                    found.push_back(jc::cardHandle(opened.slot, id));
            }
        }
        for (const auto& [object, value] : frame().objects) {
            if (value.slot == opened.slot && sessionObjectMatches(value, attributes, count))
                found.push_back(object);
        }
        // Set last, so an error in the card search leaves no search open. The handles are a
        // snapshot: objects made later do not join this search.
        opened.searching = true;
        opened.found = std::move(found);
        opened.cursor = 0;
        return CKR_OK;
    });
}

} // namespace jc::entry
