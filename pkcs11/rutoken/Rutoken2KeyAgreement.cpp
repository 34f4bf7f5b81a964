/*
 * Builds the key agreement parameter and moves a content key in and out of its wrapped form. When
 * encrypting, deriveParams has to run first, because it replaces the UKM in the info and the
 * wrapping then uses that same UKM as its mechanism parameter. The info is the state shared by
 * these steps: wrapping fills its key and MAC, and unwrapping joins them again.
 */
#include "pkcs11/rutoken/Rutoken2KeyAgreement.h"

#include "base/system/Random.h"
#include "base/text/SecureZero.h"
#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/helper/AttributeTemplate.h"
#include "provider/errors/ProviderErrors.h"

#include <cstdint>

namespace
{

constexpr std::uint32_t CPDIVERSIFY_KDF = 9;
constexpr CK_MECHANISM_TYPE GOST28147_KEY_WRAP = 0x1224;
constexpr CK_KEY_TYPE GOST28147_KEY = 0x32;
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t MAC_BYTES = 4;
constexpr CK_RV WRAPPED_KEY_LEN_RANGE = 0x112;

// Writes the low byte first whatever the host's byte order: 64 becomes 40 00 00 00.
void appendWord(ByteVector& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The template of a content key: a session key the library may hand out wrapped.
void contentKeyTemplate(pkcs11::AttributeTemplate& key)
{
    // The key must be extractable, or a library following PKCS#11 refuses to wrap it. CKA_TOKEN
    // false makes it a session object that is not stored on the token.
    key.add(CKA_CLASS, pkcs11::SECRET_KEY_VALUE)
        .addNumber(CKA_KEY_TYPE, GOST28147_KEY)
        .add(CKA_TOKEN, pkcs11::FALSE_VALUE)
        .add(CKA_MODIFIABLE, pkcs11::TRUE_VALUE)
        .add(CKA_PRIVATE, pkcs11::FALSE_VALUE)
        .add(CKA_EXTRACTABLE, pkcs11::TRUE_VALUE)
        .add(CKA_SENSITIVE, pkcs11::FALSE_VALUE);
}

// The mechanism points into info.ukm and copies nothing, so the info must outlive the library call
// and its UKM must not be resized before then.
CK_MECHANISM wrapMechanism(EncryptionInfo& info)
{
    return CK_MECHANISM{GOST28147_KEY_WRAP, info.ukm.data(), static_cast<CK_ULONG>(info.ukm.size())};
}

} // namespace

namespace rutoken2
{

ByteVector deriveParams(EncryptionInfo& info, const ByteVector& peerPublicKey, bool encrypt)
{
    // The old UKM only supplies the length, so the caller must size it beforehand; an empty one
    // stays empty.
    if (encrypt)
        info.ukm = qs::getRandomBytes(static_cast<std::uint32_t>(info.ukm.size()));
    ByteVector params;
    // Twelve bytes are the three 32-bit words; a 64-byte peer key and an 8-byte UKM make 84 in
    // all.
    params.reserve(12 + peerPublicKey.size() + info.ukm.size());
    appendWord(params, CPDIVERSIFY_KDF);
    appendWord(params, static_cast<std::uint32_t>(peerPublicKey.size()));
    params.insert(params.end(), peerPublicKey.begin(), peerPublicKey.end());
    appendWord(params, static_cast<std::uint32_t>(info.ukm.size()));
    params.insert(params.end(), info.ukm.begin(), info.ukm.end());
    return params;
}

void wrapInto(pkcs11::Helper& helper, CK_OBJECT_HANDLE kek, CK_OBJECT_HANDLE contentKey, EncryptionInfo& info)
{
    CK_MECHANISM mechanism = wrapMechanism(info);
    ByteVector wrapped = helper.wrapKey(kek, &mechanism, contentKey);
    // The length is checked before anything is written, which keeps a failed call from leaving
    // half a result in info.
    if (wrapped.size() != KEY_BYTES + MAC_BYTES) {
        qs::secureZero(&wrapped);
        throw pkcs11::Exception(WRAPPED_KEY_LEN_RANGE);
    }
    info.encryptedKey.assign(wrapped.begin(), wrapped.begin() + KEY_BYTES);
    info.macKey.assign(wrapped.begin() + KEY_BYTES, wrapped.end());
}

CK_OBJECT_HANDLE sessionKey(const std::shared_ptr<pkcs11::Helper>& helper, CK_OBJECT_HANDLE kek,
                            EncryptionInfo& info, bool encrypt)
{
    pkcs11::AttributeTemplate key;
    contentKeyTemplate(key);
    if (encrypt) {
        const CK_OBJECT_HANDLE contentKey = helper->createObject(key.get());
        wrapInto(*helper, kek, contentKey, info);
        return contentKey;
    }
    CK_MECHANISM mechanism = wrapMechanism(info);
    // Restores the order that wrapInto split: 32 key bytes, then the 4 MAC bytes.
    ByteVector wrapped = info.encryptedKey;
    wrapped.insert(wrapped.end(), info.macKey.begin(), info.macKey.end());
    return helper->unwrapKey(kek, &mechanism, key.get(), wrapped);
}

} // namespace rutoken2
