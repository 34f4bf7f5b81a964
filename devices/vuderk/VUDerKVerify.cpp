/*
 * Checks a signature on the token itself by first making the card accept the caller's public key.
 * verifySign wraps the key in a certificate body, has the card sign it with a root key picked by
 * the parameter set, and has the card verify that certificate with the root's public half. Only
 * then is the signature under test sent. The steps build on state left in the card, so their order
 * is fixed.
 */
#include "devices/vuderk/VUDerK.h"

#include "base/text/SecureZero.h"
#include "devices/hardware/DeviceConstants.h"
#include "devices/token/TokenGuards.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

#include <string_view>

namespace
{

constexpr std::string_view ISSUER = "ZidevUzuz CA Issuer";
constexpr std::uint8_t PUBLIC_KEY_LENGTH = 0x40;

// A tag of one or two bytes, a length byte (the item's length modulo 256) and the item.
void appendItem(ByteVector& out, std::initializer_list<std::uint8_t> tag, const ByteVector& item)
{
    out.insert(out.end(), tag);
    out.push_back(static_cast<std::uint8_t>(item.size()));
    out.insert(out.end(), item.begin(), item.end());
}

} // namespace

// A 64-byte key gives 110 bytes: 21 for the first issuer item, 22 for the second with its two-byte
// tag, 67 for the key. The key's length byte is a constant, so the caller must pass exactly 64
// bytes.
ByteVector VUDerK::getPublicKeyCertificate(const ByteVector& publicKey)
{
    const ByteVector issuer(ISSUER.begin(), ISSUER.end());
    ByteVector body;
    appendItem(body, {0x42}, issuer);
    appendItem(body, {0x5F, 0x20}, issuer);
    body.insert(body.end(), {0x5F, 0x49, PUBLIC_KEY_LENGTH});
    body.insert(body.end(), publicKey.begin(), publicKey.end());
    return body;
}

VUDerK::RootKey VUDerK::getRootKey(std::uint8_t code)
{
    switch (code) {
    case 1:
        return {0x7C, 0x02, 0x7B};
    case 2:
        return {0x7A, 0x78, 0x79};
    case 3:
        return {0x7E, 0x04, 0x7D};
    default:
        throw Gost3410ECParamsUnknown();
    }
}

ByteVector VUDerK::signCertByRootKey(const ByteVector& body, const RootKey& root)
{
    auto password = deviceconstants::vuderRootKeyPassword();
    try {
        verifyPasswordHash(root.passwordRef, password);
    } catch (...) {
        qs::secureZero(&password);
        throw;
    }
    qs::secureZero(&password);
    setSecurityEnvironment(root.privateKeyRef, true);
    setHashType(false);
    // Class 0x10 marks a command that the next one continues: this one feeds in the body, the one
    // below returns the signature.
    executeCommand(apdu::Command(0x10, 0x2A, 0x90, 0x80, body), false);
    return executeCommand(apdu::Command(0x00, 0x2A, 0x9E, 0x9A), false).getData();
}

void VUDerK::verifyCertSign(const ByteVector& body, const ByteVector& signature, const RootKey& root)
{
    setSecurityEnvironment(root.publicKeyRef, true);
    setHashType(false);
    ByteVector certificate;
    appendItem(certificate, {0x7F, 0x21}, body);
    executeCommand(apdu::Command(0x10, 0x2A, 0x00, 0xBE, certificate), false);
    ByteVector signed_{0x5F, 0x37, PUBLIC_KEY_LENGTH};
    signed_.insert(signed_.end(), signature.begin(), signature.end());
    executeCommand(apdu::Command(0x00, 0x2A, 0x00, 0xAE, signed_), false);
}

bool VUDerK::verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                        const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian)
{
    const ByteVector hash = digest(data, getDigestAlgorithm(algorithm), ENDIAN_1, gost3411::paramSet(endian));
    ByteVector request;
    appendItem(request, {0x9A}, hash);
    appendItem(request, {0x9E}, signature);

    TokenSession session(this);
    try {
        const RootKey root = getRootKey(getGost3410AlgParamsId(paramSetOid, getGost3410AlgParams()));
        const ByteVector body = getPublicKeyCertificate(publicKey);
        // The inner call signs before the outer one verifies. Both must precede the next command,
        // because its request holds only the hash and the signature, not the public key.
        verifyCertSign(body, signCertByRootKey(body, root), root);
        executeCommand(apdu::Command(0x00, 0x2A, 0x00, 0xA8, request), false);
        executeCommand(apdu::Command(0x80, 0x52, 0x00, root.passwordRef), false);
        return true;
    } catch (const AccessDenied&) {
        // AccessDenied from the steps above means false; other errors, such as an unsupported
        // parameter set, reach the caller.
        return false;
    }
}

std::vector<Pkcs7> VUDerK::signByCert(const X509& certificate,
                                      const std::vector<pkcs9::Attributes>& attributes, bool endian)
{
    const auto key = findKeyByCertificate(certificate.id(), true);
    return cmsSign(*key, attributes, endian);
}
