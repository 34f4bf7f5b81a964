/*
 * Gives the entry points their common steps: finding the session and the card object behind a
 * handle, reading and storing templates, and handing out results. Lookups and checks that fail
 * throw CardError, so they belong inside guarded, which turns the error into a return value and
 * holds the frame's lock. giveOutput returns its code instead, because C_Sign and the digest
 * functions must see a short buffer to keep their operation open.
 */
#include "platform/jacarta/EntryPoints.h"

#include "platform/jacarta/TokenSlots.h"

#include <algorithm>

namespace jc::entry
{

CK_FUNCTION_LIST& base()
{
    // A copy taken on the first call. makeList puts the replacements into a further copy, so a
    // call through base() reaches the frame's own function and not the entry point that made it.
    static CK_FUNCTION_LIST functions = *p11frame::functionList();
    return functions;
}

Frame& frame()
{
    return Frame::current();
}

Session& session(CK_SESSION_HANDLE handle)
{
    Session* found = frame().findSession(handle);
    if (found == nullptr)
        throw CardError(CKR_SESSION_HANDLE_INVALID);
    return *found;
}

void requireReadWrite(const Session& opened)
{
    if ((opened.flags & CKF_RW_SESSION) == 0)
        throw CardError(CKR_SESSION_READ_ONLY);
}

bool userLoggedIn(CK_SLOT_ID slot)
{
    const auto found = jc::logins().find(slot);
    return found != jc::logins().end() && found->second == CKU_USER;
}

// The card object a handle names, on the session's slot.
CardObject cardObject(Applet& applet, const Session& opened, CK_OBJECT_HANDLE handle)
{
    if (jc::handleSlot(handle) != opened.slot)
        throw CardError(CKR_OBJECT_HANDLE_INVALID);
    const auto object = jc::findObject(applet, jc::handleObject(handle));
    if (!object)
        throw CardError(CKR_OBJECT_HANDLE_INVALID);
    return *object;
}

std::optional<Bytes> templateValue(const CK_ATTRIBUTE* attributes, CK_ULONG count, CK_ATTRIBUTE_TYPE type)
{
    for (CK_ULONG i = 0; i < count; ++i) {
        if (attributes[i].type == type) {
            // A null pointer gives an empty value whatever its length says, which differs from the
            // nullopt of an absent attribute; with duplicates the first one counts.
            const auto* value = static_cast<const unsigned char*>(attributes[i].pValue);
            return value == nullptr ? Bytes() : Bytes(value, value + attributes[i].ulValueLen);
        }
    }
    return std::nullopt;
}

bool templateFlag(const CK_ATTRIBUTE* attributes, CK_ULONG count, CK_ATTRIBUTE_TYPE type, bool fallback)
{
    const auto value = templateValue(attributes, count, type);
    // The fallback serves only an absent attribute; one that is present with a size other than 1
    // counts as false.
    return value ? value->size() == 1 && (*value)[0] != CK_FALSE : fallback;
}

void writeTemplate(Applet& applet, const CardObject& object, const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto* value = static_cast<const unsigned char*>(attributes[i].pValue);
        if (value == nullptr && attributes[i].ulValueLen != 0)
            throw CardError(CKR_ATTRIBUTE_VALUE_INVALID);
        jc::writeObjectAttribute(applet, object, attributes[i].type,
                                 value == nullptr ? Bytes() : Bytes(value, value + attributes[i].ulValueLen));
    }
}

void wipe(Bytes& secret)
{
    std::fill(secret.begin(), secret.end(), 0);
}

// The PKCS#11 rule for variable-length output.
CK_RV giveOutput(const Bytes& bytes, CK_BYTE_PTR out, CK_ULONG_PTR length)
{
    if (out == nullptr) {
        *length = bytes.size();
        return CKR_OK;
    }
    if (*length < bytes.size()) {
        *length = bytes.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(bytes.begin(), bytes.end(), out);
    *length = bytes.size();
    return CKR_OK;
}

// The signature's halves as the card wants them (r, s) from the module's form, and back.
Bytes exchangeHalves(const Bytes& value)
{
    // Of 64 bytes, 32 to 63 come first and then 0 to 31; with an even size a second call restores
    // the input.
    const std::size_t half = value.size() / 2;
    Bytes result(value.begin() + static_cast<long>(half), value.end());
    result.insert(result.end(), value.begin(), value.begin() + static_cast<long>(half));
    return result;
}

} // namespace jc::entry
