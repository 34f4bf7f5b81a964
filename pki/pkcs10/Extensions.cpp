#include "pki/pkcs10/Extensions.h"

#include <stdexcept>

#include "base/errors/Logger.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Der.h"
#include "pki/asn1/Tlv.h"
#include "pki/x509/X509Errors.h"

namespace {

constexpr std::int32_t DECIPHER_ONLY = 256;
constexpr std::uint8_t TAG_ATTRIBUTES = der::TAG_CONTEXT_0;

// X.509 names bit 0 as the most significant bit of the first content byte.
std::uint8_t reverseBits(std::uint8_t byte)
{
    std::uint8_t out = 0;
    for (int i = 0; i < 8; ++i)
        if (byte & (1u << i)) out |= static_cast<std::uint8_t>(0x80u >> i);
    return out;
}

ByteVector oidSequence(const std::vector<ObjectIdentifier>& oids, bool wrapEach)
{
    der::ItemList items;
    for (const ObjectIdentifier& oid : oids) {
        const ByteVector item = der::encode(oid);
        items.push_back(wrapEach ? der::encode(der::ItemList{item}) : item);
    }
    return der::encode(items);
}

}  // namespace

namespace der {

ByteVector encode(const Extension& extension)
{
    ItemList items{encode(extension.oid)};
    if (extension.critical) items.push_back(encode(Boolean{true}));
    items.push_back(encode(extension.value));
    return encode(items);
}

ByteVector encodeKeyUsage(std::int32_t keyUsage)
{
    if (keyUsage == 0) {
        qs::Logger("der::encodeKeyUsage").error("No key usage");
        throw std::invalid_argument(x509::localization().message("X509-001001"));
    }
    if (keyUsage == DECIPHER_ONLY) return encode(ByteVector{0x00, 0x80}, 7);
    ByteVector content{reverseBits(static_cast<std::uint8_t>(keyUsage & 0xFF))};
    if (keyUsage > DECIPHER_ONLY) content.push_back(0x80);
    // Trailing zero bits of the last byte are not counted.
    std::uint8_t last = content.back();
    std::uint8_t unused = 0;
    while (last != 0 && (last & 1) == 0) {
        last >>= 1;
        ++unused;
    }
    return encode(content, unused);
}

std::int32_t getKeyUsage(const ByteVector& bitString)
{
    const Tlv item(bitString);
    const ByteVector& value = item.valueRef();
    if (item.tag() != TAG_BIT_STRING || value.empty()) throw Asn1DecodingError();
    if (value.size() < 2) return 0;  // no content byte: no bit is set
    std::int32_t bits = reverseBits(value[1]);
    if (value.size() == 3) bits += DECIPHER_ONLY;
    return bits;
}

Extension getExtension(const ByteVector& extension)
{
    const ItemList items = getSequense(extension);
    Extension result;
    result.oid = getObjectIdentifier(items.front());
    result.value = getOctetString(items.back());
    result.critical = items.size() == 3;
    return result;
}

ByteVector encode(const Extensions& extensions)
{
    ItemList list;
    if (extensions.keyUsage.first != 0)
        list.push_back(encode(Extension{KEY_USAGE_OID, encodeKeyUsage(extensions.keyUsage.first),
                                        extensions.keyUsage.second}));
    if (!extensions.extendedKeyUsage.first.empty())
        list.push_back(encode(Extension{EXTENDED_KEY_USAGE_OID, oidSequence(extensions.extendedKeyUsage.first, false),
                                        extensions.extendedKeyUsage.second}));
    if (!extensions.certificatePolicy.first.empty())
        list.push_back(encode(Extension{CERTIFICATE_POLICIES_OID, oidSequence(extensions.certificatePolicy.first, true),
                                        extensions.certificatePolicy.second}));
    const BasicConstraints& constraints = extensions.basicConstraints;
    if (constraints.present) {
        const ByteVector value = constraints.isCa ? encode(ItemList{encode(Boolean{true})}) : encode(ItemList{});
        list.push_back(encode(Extension{BASIC_CONSTRAINTS_OID, value, constraints.critical}));
    }
    if (extensions.includeSubjSignTool)
        list.push_back(encode(Extension{SUBJECT_SIGN_TOOL_OID, encode(std::string_view(extensions.subjSignTool)), false}));
    for (const Extension& custom : extensions.customExtensions) list.push_back(encode(custom));

    const ByteVector attribute = encode(ItemList{encode(EXTENSION_REQUEST_OID), encode(ItemSet{encode(list)})});
    return Tlv(TAG_ATTRIBUTES, attribute).data();
}

}  // namespace der
