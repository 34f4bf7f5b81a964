/*
 * Signs sets of attributes with a private key on the token and wraps each signature in a PKCS#7
 * message. cmsSign and signByCert hash the sets through attributesWithDigest before they open a
 * TokenSession; the matching groupSign then looks the key up once and signs the hashes in turn, so
 * messages come out in the order of the sets. The key pair search at the end stands apart from
 * signing: it returns a pair with the wanted parameters or generates one.
 */
#include "pkcs11/token/Pkcs11Token.h"

#include "devices/token/TokenGuards.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/asn1/Der.h"
#include "provider/errors/ProviderErrors.h"

std::vector<Pkcs11Token::SignedSet> Pkcs11Token::attributesWithDigest(const AlgorithmId& digestAlgorithm,
                                                                      const std::vector<pkcs9::Attributes>& sets,
                                                                      bool endian)
{
    std::vector<SignedSet> pairs;
    pairs.reserve(sets.size());
    for (const pkcs9::Attributes& set : sets) {
        AlgorithmId hashAlgorithm = digestAlgorithm;
        // With SHA the variant is taken from the set's own messageDigest value, so the attributes
        // are hashed with the algorithm that suits it, and sets of one call may differ.
        if (digestAlgorithm.isSha()) {
            const ByteVector digestValue = der::getOctetString(set.getSingleValue(pkcs9::oid::MESSAGE_DIGEST));
            hashAlgorithm = getShaAlgorithmByDigest(digestValue);
        }
        pairs.emplace_back(set, digest(set.derEncoding(), hashAlgorithm, ENDIAN_0, gost3411::paramSet(endian)));
    }
    return pairs;
}

std::vector<Pkcs7> Pkcs11Token::cmsSign(const KeyRecord& key, const std::vector<pkcs9::Attributes>& attributes,
                                        bool endian)
{
    const auto pairs = attributesWithDigest(key.digestAlgorithm(), attributes, endian);
    // The key's password must be cached; without it nothing reaches the token.
    getCachedPassword(key.alias());
    TokenSession session(this);
    return groupSign(key, pairs, endian);
}

// Needs an open session, since helper() throws without one; cmsSign holds a TokenSession around
// this call.
std::vector<Pkcs7> Pkcs11Token::groupSign(const KeyRecord& key, const std::vector<SignedSet>& sets, bool endian)
{
    const AlgorithmId signAlg = key.signAlgorithm();
    const CK_MECHANISM_TYPE mechanism = signAlgorithm(signAlg);
    const CK_OBJECT_HANDLE handle = privateKeyHandle(key);
    std::vector<Pkcs7> messages;
    messages.reserve(sets.size());
    for (const auto& [set, hash] : sets) {
        const ByteVector signature = helper().sign(handle, hash, mechanism);
        // For RSA the message names the SHA variant that fits the hash; for other algorithms it
        // gets a default AlgorithmId.
        messages.emplace_back(key.externalId(), signAlg, key.x509(), signature, set, endian,
                              signAlg.isRsa() ? getShaAlgorithmByDigest(hash) : AlgorithmId());
    }
    return messages;
}

std::vector<Pkcs7> Pkcs11Token::signByCert(const X509& certificate, const std::vector<pkcs9::Attributes>& attributes,
                                           bool endian)
{
    const auto pairs = attributesWithDigest(getDigestAlgorithm(certificate.signAlgorithm()), attributes, endian);
    TokenSession session(this);
    return groupSign(certificate, pairs, endian);
}

std::vector<Pkcs7> Pkcs11Token::groupSign(const X509& certificate, const std::vector<SignedSet>& sets, bool endian)
{
    const CK_OBJECT_HANDLE handle = helper().findPrivateKey(certificate);
    const CK_MECHANISM_TYPE mechanism = signAlgorithm(certificate.signAlgorithm());
    // The signer and the message around it must get the same format, so it is chosen once here.
    const pkcs7::Format format = endian ? pkcs7::BANK : pkcs7::STANDARD;
    const AlgorithmId signAlg = certificate.signAlgorithm();
    std::vector<Pkcs7> messages;
    messages.reserve(sets.size());
    for (const auto& [set, hash] : sets) {
        // The digest named is the one the key's hash was made with; the algorithm the issuer signed the
        // certificate with (a GOST CA over an RSA key) has no part in it.
        const AlgorithmId digestAlg = signAlg.isRsa() ? getShaAlgorithmByDigest(hash) : getDigestAlgorithm(signAlg);
        const SignerInfo signer(certificate.serial(), helper().sign(handle, hash, mechanism), set, signAlg, digestAlg,
                                certificate, format);
        messages.emplace_back(std::vector<SignerInfo>{signer}, format);
    }
    return messages;
}

pkcs11::KeyPairHandles Pkcs11Token::findOrGenerateKeyPairByParams(const AlgorithmId& algorithm,
                                                                  std::string_view paramSetOid, bool derive)
{
    // The results of these two calls are dropped. What counts is that an exception from either one
    // comes before the token is searched or a key is made.
    signAlgorithm(algorithm);
    getGost3410AlgParamsId(paramSetOid, getGost3410AlgParams());
    std::string oid(paramSetOid);
    // Keys are made for the signature sets; the key-exchange sets share their curves.
    if (oid == crypto_pro_param::XchA)
        oid = crypto_pro_param::A;
    else if (oid == crypto_pro_param::XchB)
        oid = crypto_pro_param::C;
    try {
        return helper().findKeyByParams(algorithm, ObjectIdentifier(oid), true);
    } catch (const KeyNotFound&) {
        // Only KeyNotFound leads here; other errors of the search reach the caller. The new id is
        // 0x01 followed by the free number, so 5 gives 01 05. The derive flag affects new pairs
        // only.
        const ByteVector id{0x01, findMinFreeId(CKO_PRIVATE_KEY, 1)};
        return helper().generateKeyPair(id, algorithm, ObjectIdentifier(oid), derive);
    }
}
