// Key generation, signing and verification on the card; digests in software.
#include "platform/jacarta/Applet.h"
#include "platform/jacarta/CardError.h"
#include "platform/jacarta/CardObjects.h"
#include "platform/jacarta/EntryPoints.h"
#include "platform/jacarta/SoftwareDigest.h"
#include "platform/jacarta/TokenSlots.h"

#include <algorithm>
#include <cstring>

namespace jc::entry
{

namespace
{

constexpr std::size_t HASH_SIZE = 32;

} // namespace

// Generates the pair on the card, then writes both templates onto the two new objects. Arguments,
// mechanism, session and parameter set are checked before the Applet is made, so a refused request
// leaves no objects behind; the output handles are set only once both templates are stored.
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
        // The public template is asked first and the first hit is final: a parameter set there
        // that paramCode does not know is refused even when the private template holds a good one.
        // For CKA_ID below, the private template goes first.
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
        // Id 00 05 gives k = 5 when objects 5 and 6 are free. Id 00 06 is passed over as even,
        // since the private key goes on an odd number, and 00 FF because k + 1 would wrap from 255
        // to 0; both go to freeKeyId, as does a taken pair. The request does not fail for that, so
        // callers must use the returned handles and not derive them from the id.
        if (id && id->size() == 2 && (*id)[0] == 0x00 && ((*id)[1] & 1) == 1 && (*id)[1] != 255 &&
            !jc::findObject(applet, (*id)[1]) && !jc::findObject(applet, static_cast<std::uint8_t>((*id)[1] + 1)))
            k = (*id)[1];
        else
            k = jc::freeKeyId(applet);
        applet.generateKeyPairAt(k, *code);
        const CardObject privateObject{k, jc::PRIVATE_KEY_OBJECT};
        const CardObject publicObject{static_cast<std::uint8_t>(k + 1), jc::PUBLIC_KEY_OBJECT};
        // The pair already exists on the card here. If a template attribute cannot be stored, both
        // objects are removed before the error goes on to guarded, so that no half-described pair
        // keeps ids k and k + 1 occupied.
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
        // Signing needs a key on the card, so a session object's handle is turned away here.
        // Verification also takes session objects, as verifyOnCard can copy them to the card; for
        // those only existence is checked now.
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
        // A size query answers 64 and returns before the operation is cleared, so the caller can
        // allocate and call again without a new C_SignInit.
        if (out == nullptr) {
            *outLength = 2 * HASH_SIZE;
            return CKR_OK;
        }
        // From here on a wrong length or a card error ends the operation and the caller must start
        // with C_SignInit again; the one exception is a short buffer, handled below.
        opened.operation = Operation::None;
        if (length != HASH_SIZE)
            return CKR_DATA_LEN_RANGE;
        // The module takes the hash as a little-endian number; the card as a big-endian one.
        Bytes hash(data, data + length);
        std::reverse(hash.begin(), hash.end());
        Applet applet(jc::slotReader(opened.slot));
        const Bytes signature = exchangeHalves(applet.sign(jc::handleObject(opened.key), hash));
        const CK_RV rv = giveOutput(signature, out, outLength);
        // The signature is not kept for the retry: the next call with a bigger buffer sends the
        // hash to the card and signs again.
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
    // C_VerifyInit saw this object, but it may have been destroyed since; at then throws and
    // guarded answers CKR_GENERAL_ERROR.
    const p11frame::Object& key = frame().objects.at(opened.key);
    const auto value = key.attributes.find(CKA_VALUE);
    const auto params = key.attributes.find(CKA_GOSTR3410_PARAMS);
    if (value == key.attributes.end() || params == key.attributes.end() || !jc::paramCode(params->second))
        throw CardError(CKR_KEY_TYPE_INCONSISTENT);
    const CardObject scratch{applet.createObject(jc::PUBLIC_KEY_OBJECT), jc::PUBLIC_KEY_OBJECT};
    // The scratch object is deleted after a verification, whether or not the signature held, and
    // after a card error from either write or from verify. Otherwise each check with a session key
    // would use up an object id.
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
        // Cleared before the arguments are looked at, so an attempt with a wrong length also uses
        // up the C_VerifyInit. C_Sign differs because it has a size query to allow for.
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
        return base().C_DigestInit(handle, mechanism);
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
        // A size query and a short buffer leave both the operation and the gathered input in
        // place, so the next call computes the same digest again; a delivered digest ends it.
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
        // The digest is computed even for a size query, as giveOutput takes the length from the
        // finished bytes.
        const CK_RV rv = giveOutput(jc::digest(opened.mechanism, Bytes(data, data + length)), out, outLength);
        if (out != nullptr && rv == CKR_OK)
            opened.operation = Operation::None;
        return rv;
    });
}

} // namespace jc::entry
