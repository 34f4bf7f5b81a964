// The JaCarta PKCS#11 stand-in: the frame's function list with the slot, session, login, object and
// cryptographic functions replaced by ones that work on the card. The card keeps the objects and the
// PIN and signs; hashing is done here in software.
#include "platform/jacarta/Applet.h"
#include "platform/jacarta/CardError.h"
#include "platform/jacarta/CardObjects.h"
#include "platform/jacarta/PinEncoding.h"
#include "platform/jacarta/SoftwareDigest.h"
#include "platform/jacarta/TokenSlots.h"
#include "testing/p11frame/frame.h"

#include <algorithm>
#include <cstring>
#include <new>

#define JC_EXPORT extern "C" __attribute__((visibility("default")))

namespace p11frame
{

std::unique_ptr<Frame> makeFrame()
{
    auto frame = std::make_unique<Frame>();
    std::memset(frame->info.manufacturerID, ' ', sizeof(frame->info.manufacturerID));
    std::memcpy(frame->info.manufacturerID, "Orvex stand-in", 14);
    std::memset(frame->info.libraryDescription, ' ', sizeof(frame->info.libraryDescription));
    std::memcpy(frame->info.libraryDescription, "jcPKCS11-2 stand-in", 19);
    frame->mechanisms = {CKM_GOSTR3410_KEY_PAIR_GEN, CKM_GOSTR3410, CKM_GOSTR3411, 0xD4321012};
    return frame;
}

} // namespace p11frame

namespace
{

using jc::Applet;
using jc::Bytes;
using jc::CardError;
using jc::CardObject;
using p11frame::Frame;
using p11frame::Operation;
using p11frame::Session;

constexpr std::size_t HASH_SIZE = 32;

CK_FUNCTION_LIST base;
CK_FUNCTION_LIST list;

Frame& frame()
{
    return Frame::current();
}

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
            const auto* value = static_cast<const unsigned char*>(attributes[i].pValue);
            return value == nullptr ? Bytes() : Bytes(value, value + attributes[i].ulValueLen);
        }
    }
    return std::nullopt;
}

bool templateFlag(const CK_ATTRIBUTE* attributes, CK_ULONG count, CK_ATTRIBUTE_TYPE type, bool fallback)
{
    const auto value = templateValue(attributes, count, type);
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
    const std::size_t half = value.size() / 2;
    Bytes result(value.begin() + static_cast<long>(half), value.end());
    result.insert(result.end(), value.begin(), value.begin() + static_cast<long>(half));
    return result;
}

CK_RV C_Finalize(CK_VOID_PTR reserved)
{
    std::lock_guard lock(frame().mutex);
    jc::logins().clear();
    return base.C_Finalize(reserved);
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count)
{
    return guarded([&] {
        if (count == nullptr)
            return CKR_ARGUMENTS_BAD;
        jc::refreshSlots();
        return base.C_GetSlotList(tokenPresent, slots, count);
    });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info)
{
    return guarded([&] {
        if (info == nullptr)
            return CKR_ARGUMENTS_BAD;
        jc::refreshSlots();
        const std::string reader = jc::slotReader(slot);
        *info = CK_SLOT_INFO{};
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
        return base.C_OpenSession(slot, flags, application, notify, handle);
    });
}

// The token's login ends with its last session.
void endLoginWithoutSessions(CK_SLOT_ID slot)
{
    for (const auto& entry : frame().sessions) {
        if (entry.second.slot == slot)
            return;
    }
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
        const CK_SLOT_ID slot = session(handle).slot;
        const CK_RV rv = base.C_CloseSession(handle);
        endLoginWithoutSessions(slot);
        return rv;
    });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slot)
{
    return guarded([&] {
        const CK_RV rv = base.C_CloseAllSessions(slot);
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
        if (jc::logins().count(slot) != 0)
            return jc::logins()[slot] == user ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        if (user == CKU_SO && !jc::isGost2(slot))
            return CKR_USER_TYPE_INVALID;
        Bytes encoded = jc::utf8ToCp1251(pin, length);
        Applet applet(jc::slotReader(slot));
        applet.returnToGuestMode();
        try {
            applet.verifyPin(user == CKU_SO ? jc::ADMIN_PIN : jc::USER_PIN, encoded);
        } catch (...) {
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
        Bytes oldEncoded = jc::utf8ToCp1251(oldPin, oldLength);
        Bytes newEncoded = jc::utf8ToCp1251(newPin, newLength);
        const auto cleanUp = [&] {
            wipe(oldEncoded);
            wipe(newEncoded);
        };
        try {
            Applet applet(jc::slotReader(opened.slot));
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

CK_RV C_CreateObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR object)
{
    return guarded([&] {
        if (object == nullptr || (attributes == nullptr && count != 0))
            return CKR_ARGUMENTS_BAD;
        if (!templateFlag(attributes, count, CKA_TOKEN, false))
            return base.C_CreateObject(handle, attributes, count, object);
        const Session& opened = session(handle);
        requireReadWrite(opened);
        const auto objectClass = templateValue(attributes, count, CKA_CLASS);
        if (!objectClass || objectClass->size() != sizeof(CK_OBJECT_CLASS))
            return CKR_TEMPLATE_INCOMPLETE;
        CK_OBJECT_CLASS value = 0;
        std::memcpy(&value, objectClass->data(), sizeof(value));
        if (value == CKO_PRIVATE_KEY || value == CKO_SECRET_KEY)
            return CKR_TEMPLATE_INCONSISTENT;
        if (templateFlag(attributes, count, CKA_PRIVATE, false) && !userLoggedIn(opened.slot))
            return CKR_USER_NOT_LOGGED_IN;
        Applet applet(jc::slotReader(opened.slot));
        const CardObject created{applet.createObject(value == CKO_PUBLIC_KEY ? jc::PUBLIC_KEY_OBJECT : jc::OTHER_OBJECT),
                                 value == CKO_PUBLIC_KEY ? jc::PUBLIC_KEY_OBJECT : jc::OTHER_OBJECT};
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
            return base.C_DestroyObject(handle, object);
        const Session& opened = session(handle);
        requireReadWrite(opened);
        Applet applet(jc::slotReader(opened.slot));
        applet.deleteObject(cardObject(applet, opened, object).id);
        return CKR_OK;
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count)
{
    return guarded([&] {
        if (!jc::isCardHandle(object))
            return base.C_GetAttributeValue(handle, object, attributes, count);
        if (attributes == nullptr && count != 0)
            return CKR_ARGUMENTS_BAD;
        const Session& opened = session(handle);
        Applet applet(jc::slotReader(opened.slot));
        const CardObject card = cardObject(applet, opened, object);
        CK_RV rv = CKR_OK;
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_ATTRIBUTE& attribute = attributes[i];
            std::optional<Bytes> value;
            try {
                value = jc::readObjectAttribute(applet, card, attribute.type);
            } catch (const CardError& error) {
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
            return base.C_SetAttributeValue(handle, object, attributes, count);
        if (attributes == nullptr && count != 0)
            return CKR_ARGUMENTS_BAD;
        const Session& opened = session(handle);
        requireReadWrite(opened);
        Applet applet(jc::slotReader(opened.slot));
        writeTemplate(applet, cardObject(applet, opened, object), attributes, count);
        return CKR_OK;
    });
}

bool sessionObjectMatches(const p11frame::Object& object, const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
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
        opened.searching = true;
        opened.found = std::move(found);
        opened.cursor = 0;
        return CKR_OK;
    });
}

CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR publicTemplate,
                        CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                        CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey)
{
    return guarded([&] {
        if (mechanism == nullptr || publicKey == nullptr || privateKey == nullptr ||
            (publicTemplate == nullptr && publicCount != 0) || (privateTemplate == nullptr && privateCount != 0))
            return CKR_ARGUMENTS_BAD;
        if (mechanism->mechanism != CKM_GOSTR3410_KEY_PAIR_GEN)
            return CKR_MECHANISM_INVALID;
        const Session& opened = session(handle);
        requireReadWrite(opened);
        auto params = templateValue(publicTemplate, publicCount, CKA_GOSTR3410_PARAMS);
        if (!params)
            params = templateValue(privateTemplate, privateCount, CKA_GOSTR3410_PARAMS);
        if (!params)
            return CKR_TEMPLATE_INCOMPLETE;
        const auto code = jc::paramCode(*params);
        // The GOST 2.0 model makes GOST R 34.10-2012 keys on set A only.
        if (!code || (jc::isGost2(opened.slot) && *code != 1))
            return CKR_ATTRIBUTE_VALUE_INVALID;
        Applet applet(jc::slotReader(opened.slot));
        // A key told the id 00 k takes objects k and k + 1 when both are free; any other id, the first
        // free pair.
        auto id = templateValue(privateTemplate, privateCount, CKA_ID);
        if (!id)
            id = templateValue(publicTemplate, publicCount, CKA_ID);
        std::uint8_t k = 0;
        if (id && id->size() == 2 && (*id)[0] == 0x00 && ((*id)[1] & 1) == 1 && (*id)[1] != 255 &&
            !jc::findObject(applet, (*id)[1]) && !jc::findObject(applet, static_cast<std::uint8_t>((*id)[1] + 1)))
            k = (*id)[1];
        else
            k = jc::freeKeyId(applet);
        applet.generateKeyPairAt(k, *code);
        const CardObject privateObject{k, jc::PRIVATE_KEY_OBJECT};
        const CardObject publicObject{static_cast<std::uint8_t>(k + 1), jc::PUBLIC_KEY_OBJECT};
        try {
            writeTemplate(applet, privateObject, privateTemplate, privateCount);
            writeTemplate(applet, publicObject, publicTemplate, publicCount);
        } catch (const CardError&) {
            applet.deleteObject(publicObject.id);
            applet.deleteObject(privateObject.id);
            throw;
        }
        *privateKey = jc::cardHandle(opened.slot, privateObject.id);
        *publicKey = jc::cardHandle(opened.slot, publicObject.id);
        return CKR_OK;
    });
}

CK_RV startKeyOperation(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key,
                        Operation operation)
{
    return guarded([&] {
        if (mechanism == nullptr)
            return CKR_ARGUMENTS_BAD;
        if (mechanism->mechanism != CKM_GOSTR3410)
            return CKR_MECHANISM_INVALID;
        Session& opened = session(handle);
        if (opened.operation != Operation::None)
            return CKR_OPERATION_ACTIVE;
        if (operation == Operation::Sign && !jc::isCardHandle(key))
            return CKR_KEY_HANDLE_INVALID;
        if (!jc::isCardHandle(key) && frame().objects.count(key) == 0)
            return CKR_KEY_HANDLE_INVALID;
        if (jc::isCardHandle(key)) {
            Applet applet(jc::slotReader(opened.slot));
            const CardObject object = cardObject(applet, opened, key);
            const std::uint8_t wanted = operation == Operation::Sign ? jc::PRIVATE_KEY_OBJECT : jc::PUBLIC_KEY_OBJECT;
            if (object.type != wanted)
                return CKR_KEY_TYPE_INCONSISTENT;
        }
        opened.operation = operation;
        opened.mechanism = mechanism->mechanism;
        opened.key = key;
        return CKR_OK;
    });
}

CK_RV C_SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    return startKeyOperation(handle, mechanism, key, Operation::Sign);
}

CK_RV C_Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength)
{
    return guarded([&] {
        Session& opened = session(handle);
        if (opened.operation != Operation::Sign)
            return CKR_OPERATION_NOT_INITIALIZED;
        if (outLength == nullptr || (data == nullptr && length != 0))
            return CKR_ARGUMENTS_BAD;
        if (out == nullptr) {
            *outLength = 2 * HASH_SIZE;
            return CKR_OK;
        }
        opened.operation = Operation::None;
        if (length != HASH_SIZE)
            return CKR_DATA_LEN_RANGE;
        // The module takes the hash as a little-endian number; the card as a big-endian one.
        Bytes hash(data, data + length);
        std::reverse(hash.begin(), hash.end());
        Applet applet(jc::slotReader(opened.slot));
        const Bytes signature = exchangeHalves(applet.sign(jc::handleObject(opened.key), hash));
        const CK_RV rv = giveOutput(signature, out, outLength);
        if (rv == CKR_BUFFER_TOO_SMALL)
            opened.operation = Operation::Sign;
        return rv;
    });
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    return startKeyOperation(handle, mechanism, key, Operation::Verify);
}

// The card verifies with a public-key object: a card object as it is, a session object through a
// scratch copy on the card.
bool verifyOnCard(Applet& applet, const Session& opened, const Bytes& hash, const Bytes& rs)
{
    if (jc::isCardHandle(opened.key))
        return applet.verify(jc::handleObject(opened.key), hash, rs);
    const p11frame::Object& key = frame().objects.at(opened.key);
    const auto value = key.attributes.find(CKA_VALUE);
    const auto params = key.attributes.find(CKA_GOSTR3410_PARAMS);
    if (value == key.attributes.end() || params == key.attributes.end() || !jc::paramCode(params->second))
        throw CardError(CKR_KEY_TYPE_INCONSISTENT);
    const CardObject scratch{applet.createObject(jc::PUBLIC_KEY_OBJECT), jc::PUBLIC_KEY_OBJECT};
    try {
        jc::writeObjectAttribute(applet, scratch, CKA_GOSTR3410_PARAMS, params->second);
        jc::writeObjectAttribute(applet, scratch, CKA_VALUE, value->second);
        const bool valid = applet.verify(scratch.id, hash, rs);
        applet.deleteObject(scratch.id);
        return valid;
    } catch (const CardError&) {
        applet.deleteObject(scratch.id);
        throw;
    }
}

CK_RV C_Verify(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
               CK_ULONG signatureLength)
{
    return guarded([&] {
        Session& opened = session(handle);
        if (opened.operation != Operation::Verify)
            return CKR_OPERATION_NOT_INITIALIZED;
        opened.operation = Operation::None;
        if ((data == nullptr && length != 0) || signature == nullptr)
            return CKR_ARGUMENTS_BAD;
        if (length != HASH_SIZE)
            return CKR_DATA_LEN_RANGE;
        if (signatureLength != 2 * HASH_SIZE)
            return CKR_SIGNATURE_LEN_RANGE;
        Bytes hash(data, data + length);
        std::reverse(hash.begin(), hash.end());
        Applet applet(jc::slotReader(opened.slot));
        const bool valid = verifyOnCard(applet, opened, hash, exchangeHalves(Bytes(signature, signature + signatureLength)));
        return valid ? CKR_OK : CKR_SIGNATURE_INVALID;
    });
}

CK_RV C_DigestInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism)
{
    return guarded([&] {
        if (mechanism == nullptr)
            return CKR_ARGUMENTS_BAD;
        if (!jc::isDigestMechanism(mechanism->mechanism) || mechanism->ulParameterLen != 0)
            return CKR_MECHANISM_INVALID;
        return base.C_DigestInit(handle, mechanism);
    });
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR length)
{
    return guarded([&] {
        Session& opened = session(handle);
        if (opened.operation != Operation::Digest)
            return CKR_OPERATION_NOT_INITIALIZED;
        if (length == nullptr)
            return CKR_ARGUMENTS_BAD;
        const CK_RV rv = giveOutput(jc::digest(opened.mechanism, opened.input), out, length);
        if (out != nullptr && rv == CKR_OK) {
            opened.operation = Operation::None;
            opened.input.clear();
        }
        return rv;
    });
}

CK_RV C_Digest(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength)
{
    return guarded([&] {
        Session& opened = session(handle);
        if (opened.operation != Operation::Digest)
            return CKR_OPERATION_NOT_INITIALIZED;
        if (outLength == nullptr || (data == nullptr && length != 0))
            return CKR_ARGUMENTS_BAD;
        const CK_RV rv = giveOutput(jc::digest(opened.mechanism, Bytes(data, data + length)), out, outLength);
        if (out != nullptr && rv == CKR_OK)
            opened.operation = Operation::None;
        return rv;
    });
}

template <class... Args> CK_RV notSupported(Args...)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_FUNCTION_LIST makeList()
{
    base = *p11frame::functionList();
    CK_FUNCTION_LIST l = base;
    l.C_Finalize = &C_Finalize;
    l.C_GetSlotList = &C_GetSlotList;
    l.C_GetSlotInfo = &C_GetSlotInfo;
    l.C_GetTokenInfo = &C_GetTokenInfo;
    l.C_OpenSession = &C_OpenSession;
    l.C_CloseSession = &C_CloseSession;
    l.C_CloseAllSessions = &C_CloseAllSessions;
    l.C_Login = &C_Login;
    l.C_Logout = &C_Logout;
    l.C_SetPIN = &C_SetPIN;
    l.C_InitPIN = &notSupported<CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG>;
    l.C_CreateObject = &C_CreateObject;
    l.C_DestroyObject = &C_DestroyObject;
    l.C_GetAttributeValue = &C_GetAttributeValue;
    l.C_SetAttributeValue = &C_SetAttributeValue;
    l.C_FindObjectsInit = &C_FindObjectsInit;
    l.C_GenerateKeyPair = &C_GenerateKeyPair;
    l.C_SignInit = &C_SignInit;
    l.C_Sign = &C_Sign;
    l.C_VerifyInit = &C_VerifyInit;
    l.C_Verify = &C_Verify;
    l.C_DigestInit = &C_DigestInit;
    l.C_Digest = &C_Digest;
    l.C_DigestFinal = &C_DigestFinal;
    l.C_EncryptInit = &notSupported<CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE>;
    l.C_DecryptInit = &notSupported<CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE>;
    l.C_DeriveKey = &notSupported<CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                                  CK_OBJECT_HANDLE_PTR>;
    l.C_WrapKey = &notSupported<CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                                CK_ULONG_PTR>;
    l.C_UnwrapKey = &notSupported<CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                                  CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR>;
    return l;
}

} // namespace

JC_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR functions)
{
    if (functions == nullptr)
        return CKR_ARGUMENTS_BAD;
    static const bool made = [] {
        list = makeList();
        list.C_GetFunctionList = &C_GetFunctionList;
        return true;
    }();
    (void)made;
    *functions = &list;
    return CKR_OK;
}
