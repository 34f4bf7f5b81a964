#pragma once

// How the stand-in lays a PKCS#11 object's attributes into the bytes the card keeps for it.
#include <p11-kit/pkcs11.h>

#include <map>
#include <optional>
#include <vector>

namespace rtstandin
{

using Bytes = std::vector<unsigned char>;
using Attributes = std::map<CK_ATTRIBUTE_TYPE, Bytes>;

// Each attribute as its type (8 bytes), length (4 bytes), both little-endian, and value.
Bytes encodeObject(const Attributes& attributes);
// Nothing for bytes that do not decode to whole attributes.
std::optional<Attributes> decodeObject(const Bytes& bytes);

// The DER of an object identifier in dotted text.
Bytes derOid(const char* dotted);

} // namespace rtstandin
