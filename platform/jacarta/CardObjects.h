#pragma once

// The PKCS#11 view of the applet's object store: object handles, attribute T kept as applet attribute T
// written as a 32-bit little-endian number, and the attributes the applet implies for its own keys.
#include "platform/jacarta/Applet.h"

#include <p11-kit/pkcs11.h>

#include <optional>

namespace jc
{

// Card objects get handles of their own range; session objects keep the frame's small handles.
constexpr CK_OBJECT_HANDLE CARD_HANDLE_FLAG = 0x40000000;

CK_OBJECT_HANDLE cardHandle(CK_SLOT_ID slot, std::uint8_t id);
bool isCardHandle(CK_OBJECT_HANDLE handle);
CK_SLOT_ID handleSlot(CK_OBJECT_HANDLE handle);
std::uint8_t handleObject(CK_OBJECT_HANDLE handle);

AttributeId attributeId(CK_ATTRIBUTE_TYPE type);

// X then Y each big-endian (the applet's form) <-> each little-endian (the module's CKA_VALUE).
Bytes reverseHalves(const Bytes& value);

// The applet's parameter-set code of a DER OID: CryptoPro A, B, C and the exchange sets that stand for
// A and C; nothing for any other set.
std::optional<std::uint8_t> paramCode(const Bytes& derOid);

struct CardObject {
    std::uint8_t id = 0;
    std::uint8_t type = 0;
};

// The object with this id; nothing when the card has none.
std::optional<CardObject> findObject(Applet& applet, std::uint8_t id);

// An attribute as the module answers it; nothing when the object has no such attribute.
// CardError(CKR_ATTRIBUTE_SENSITIVE) for the value of a private key.
std::optional<Bytes> readObjectAttribute(Applet& applet, const CardObject& object, CK_ATTRIBUTE_TYPE type);
// Stores a template attribute: CKA_TOKEN is implied, a public key's CKA_VALUE goes in the applet's form
// (with its length and parameter set beside it, so that the card can verify with it).
void writeObjectAttribute(Applet& applet, const CardObject& object, CK_ATTRIBUTE_TYPE type, const Bytes& value);
bool matches(Applet& applet, const CardObject& object, const CK_ATTRIBUTE* attributes, CK_ULONG count);

// The smallest odd k whose objects k and k + 1 are both free; CardError(CKR_DEVICE_MEMORY) when none is.
std::uint8_t freeKeyId(Applet& applet);

} // namespace jc
