#include "platform/jacarta/CardObjects.h"

#include "platform/jacarta/CardError.h"

#include <algorithm>
#include <set>

namespace jc
{

namespace
{

// DER of 1.2.643.2.2.35 and of 1.2.643.2.2.36 without the last arc.
const Bytes CRYPTOPRO_SETS{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23};
const Bytes EXCHANGE_SETS{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24};
const AttributeId PUBLIC_KEY_VALUE_LEN{0x61, 0x01, 0x00, 0x00};

Bytes number(CK_ULONG value)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    return Bytes(bytes, bytes + sizeof(value));
}

Bytes boolean(bool value)
{
    return {static_cast<unsigned char>(value ? CK_TRUE : CK_FALSE)};
}

// What the applet's own keys carry without the module having written it.
std::optional<Bytes> impliedAttribute(Applet& applet, const CardObject& object, CK_ATTRIBUTE_TYPE type)
{
    const bool privateKey = object.type == PRIVATE_KEY_OBJECT;
    const bool key = privateKey || object.type == PUBLIC_KEY_OBJECT;
    switch (type) {
    case CKA_TOKEN: return boolean(true);
    case CKA_CLASS:
        if (!key)
            return std::nullopt;
        return number(privateKey ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY);
    case CKA_PRIVATE: return boolean(privateKey);
    case CKA_KEY_TYPE:
        if (!key)
            return std::nullopt;
        return number(CKK_GOSTR3410);
    case CKA_SIGN:
    case CKA_SENSITIVE:
        if (!privateKey)
            return std::nullopt;
        return boolean(true);
    case CKA_EXTRACTABLE:
        if (!privateKey)
            return std::nullopt;
        return boolean(false);
    case CKA_VERIFY:
        if (object.type != PUBLIC_KEY_OBJECT)
            return std::nullopt;
        return boolean(true);
    case CKA_LOCAL:
        if (!key)
            return std::nullopt;
        return boolean(true);
    case CKA_DERIVE:
        if (!key)
            return std::nullopt;
        return boolean(false);
    case CKA_DECRYPT:
    case CKA_UNWRAP:
    case CKA_ALWAYS_AUTHENTICATE:
        if (!privateKey)
            return std::nullopt;
        return boolean(false);
    case CKA_ALWAYS_SENSITIVE:
    case CKA_NEVER_EXTRACTABLE:
        if (!privateKey)
            return std::nullopt;
        return boolean(true);
    case CKA_ENCRYPT:
    case CKA_WRAP:
        if (object.type != PUBLIC_KEY_OBJECT)
            return std::nullopt;
        return boolean(false);
    case CKA_GOSTR3410_PARAMS: {
        // The applet keeps the parameter set with the public key at k + 1.
        if (!key)
            return std::nullopt;
        const std::uint8_t publicId = privateKey ? static_cast<std::uint8_t>(object.id + 1) : object.id;
        return applet.readAttribute(publicId, PUBLIC_KEY_OID);
    }
    default: return std::nullopt;
    }
}

} // namespace

CK_OBJECT_HANDLE cardHandle(CK_SLOT_ID slot, std::uint8_t id)
{
    return CARD_HANDLE_FLAG | (slot << 8) | id;
}

bool isCardHandle(CK_OBJECT_HANDLE handle)
{
    return (handle & CARD_HANDLE_FLAG) != 0;
}

CK_SLOT_ID handleSlot(CK_OBJECT_HANDLE handle)
{
    return (handle & ~CARD_HANDLE_FLAG) >> 8;
}

std::uint8_t handleObject(CK_OBJECT_HANDLE handle)
{
    return static_cast<std::uint8_t>(handle & 0xFF);
}

AttributeId attributeId(CK_ATTRIBUTE_TYPE type)
{
    const auto value = static_cast<std::uint32_t>(type);
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

Bytes reverseHalves(const Bytes& value)
{
    Bytes result = value;
    const std::size_t half = result.size() / 2;
    std::reverse(result.begin(), result.begin() + static_cast<long>(half));
    std::reverse(result.begin() + static_cast<long>(half), result.end());
    return result;
}

std::optional<std::uint8_t> paramCode(const Bytes& derOid)
{
    if (derOid.size() != 9)
        return std::nullopt;
    const Bytes head(derOid.begin(), derOid.begin() + 8);
    const unsigned char last = derOid[8];
    if (head == CRYPTOPRO_SETS && last >= 1 && last <= 3)
        return last;
    if (head == EXCHANGE_SETS && last <= 1)
        return last == 0 ? 1 : 3;
    return std::nullopt;
}

std::optional<CardObject> findObject(Applet& applet, std::uint8_t id)
{
    for (const auto& [objectId, type] : applet.objects()) {
        if (objectId == id)
            return CardObject{objectId, type};
    }
    return std::nullopt;
}

std::optional<Bytes> readObjectAttribute(Applet& applet, const CardObject& object, CK_ATTRIBUTE_TYPE type)
{
    if (type == CKA_TOKEN)
        return boolean(true);
    if (type == CKA_VALUE && object.type == PRIVATE_KEY_OBJECT)
        throw CardError(CKR_ATTRIBUTE_SENSITIVE);
    if (std::optional<Bytes> stored = applet.readAttribute(object.id, attributeId(type))) {
        if (type == CKA_VALUE && object.type == PUBLIC_KEY_OBJECT)
            return reverseHalves(*stored);
        return stored;
    }
    return impliedAttribute(applet, object, type);
}

void writeObjectAttribute(Applet& applet, const CardObject& object, CK_ATTRIBUTE_TYPE type, const Bytes& value)
{
    if (type == CKA_TOKEN)
        return;
    if (type == CKA_VALUE && object.type == PUBLIC_KEY_OBJECT) {
        applet.writeAttribute(object.id, attributeId(type), reverseHalves(value));
        applet.writeAttribute(object.id, PUBLIC_KEY_VALUE_LEN, {static_cast<unsigned char>(value.size())});
        return;
    }
    if (type == CKA_GOSTR3410_PARAMS && object.type == PUBLIC_KEY_OBJECT && paramCode(value)) {
        // The card's own verification reads the set in the CryptoPro form.
        Bytes applied = CRYPTOPRO_SETS;
        applied.push_back(*paramCode(value));
        applet.writeAttribute(object.id, PUBLIC_KEY_OID, applied);
    }
    applet.writeAttribute(object.id, attributeId(type), value);
}

bool matches(Applet& applet, const CardObject& object, const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    for (CK_ULONG i = 0; i < count; ++i) {
        std::optional<Bytes> value;
        try {
            value = readObjectAttribute(applet, object, attributes[i].type);
        } catch (const CardError& error) {
            if (error.value() != CKR_ATTRIBUTE_SENSITIVE)
                throw;
        }
        const auto* wanted = static_cast<const unsigned char*>(attributes[i].pValue);
        if (!value || value->size() != attributes[i].ulValueLen ||
            (attributes[i].ulValueLen != 0 && !std::equal(value->begin(), value->end(), wanted)))
            return false;
    }
    return true;
}

std::uint8_t freeKeyId(Applet& applet)
{
    std::set<unsigned> used;
    for (const auto& entry : applet.objects())
        used.insert(entry.first);
    for (unsigned k = 1; k <= 253; k += 2) {
        if (!used.count(k) && !used.count(k + 1))
            return static_cast<std::uint8_t>(k);
    }
    throw CardError(CKR_DEVICE_MEMORY);
}

} // namespace jc
