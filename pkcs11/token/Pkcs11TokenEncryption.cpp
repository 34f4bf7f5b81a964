/*
 * Makes and opens CMS enveloped messages with the content key held on the token, for the token
 * types named in encryptsContent. Encrypting creates one content key per data item through
 * createSessionKey, encrypts the item once, and hands the same key to further recipients through
 * wrapContentKey. Decrypting looks for a recipient entry whose private key is on the token,
 * recovers the content key from that entry and decrypts. The key agreement and the ciphers
 * themselves come from the token family's overrides.
 */
#include "pkcs11/token/Pkcs11Token.h"

#include "devices/token/TokenGuards.h"
#include "pki/cms/Pkcs7Enveloped.h"
#include "pki/x509/X509.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

#include <optional>
#include <stdexcept>

namespace
{

const ObjectIdentifier GOST28147_89_CRYPTOPRO_A_PARAMSET{"1.2.643.2.2.31.1"};
const ObjectIdentifier TC26_GOST_28147_PARAM_Z_OID{"1.2.643.7.1.2.5.1.1"};
constexpr std::size_t CONTENT_IV_SIZE = 8;

bool encryptsContent(std::string_view cryptoType)
{
    return cryptoType == "zuvovi" || cryptoType == "rutoken_2" || cryptoType == "rutoken_2100";
}

AlgorithmId publicKeyAlgorithm(const X509& certificate)
{
    return getPublicKeyAlgorithmBySign(certificate.signAlgorithm());
}

// The key transport as prepared before the token fills it.
EncryptionInfo preparedInfo()
{
    return EncryptionInfo{ByteVector(32, 0), ByteVector(4, 0), TC26_GOST_28147_PARAM_Z_OID, ByteVector(8, 0)};
}

} // namespace

void Pkcs11Token::wrapContentKey(CK_OBJECT_HANDLE, EncryptionInfo&, const ByteVector&, const AlgorithmId&,
                                 CK_OBJECT_HANDLE)
{
    throw FunctionNotImplemented();
}

std::vector<ByteVector> Pkcs11Token::cmsEncrypt(const std::vector<ByteVector>& certificates,
                                                const std::vector<ByteVector>& dataItems, const AlgorithmId& cipher)
{
    if (!encryptsContent(cryptoType()))
        throw FunctionNotImplemented();
    if (certificates.empty())
        throw std::invalid_argument("empty x509 list");
    // Everything that decides whether the messages can be made is settled before the token is touched:
    // a message without a recipient would be one nobody can open.
    std::vector<X509> recipients;
    // Certificates with a non-GOST key are left out of the recipients. The call is refused for
    // this reason only when none remains, and the error then names the algorithm of the first
    // certificate.
    for (const ByteVector& der : certificates) {
        const X509 certificate(der);
        if (publicKeyAlgorithm(certificate).isGost())
            recipients.push_back(certificate);
    }
    if (recipients.empty())
        throw UnsupportedAlgorithm(publicKeyAlgorithm(X509(certificates.front())).name());
    // createSessionKey serves a single recipient; each one after it needs wrapContentKey, whose
    // base version throws.
    if (recipients.size() > 1 && !canWrapContentKey())
        throw FunctionNotImplemented();

    TokenSession session(this);
    std::vector<ByteVector> messages;
    messages.reserve(dataItems.size());
    for (const ByteVector& item : dataItems) {
        // Each item starts with its own zeroed IV. encrypt takes it by reference and may change
        // it, so the envelope must be built from iv after that call.
        ByteVector iv(CONTENT_IV_SIZE, 0);
        std::vector<RecipientInfo> infos;
        ByteVector content;
        std::optional<CK_OBJECT_HANDLE> contentKey;
        for (const X509& certificate : recipients) {
            const AlgorithmId algorithm = publicKeyAlgorithm(certificate);
            const std::string paramSet = certificate.gost3410ParamsOid();
            const ByteVector recipientKey = certificate.publicKey(ENDIAN_0).gostKey();
            // This is the sender's side of the key agreement, so it has to use the recipient's
            // algorithm and parameter set. Its public value goes into keyInfo below, from where
            // cmsDecrypt takes it as the peer key.
            const auto [publicKey, privateKey] = findOrGenerateKeyPairByParams(algorithm, paramSet, true);
            EncryptionInfo info = preparedInfo();
            // With three recipients, the first pass creates the content key and encrypts the item,
            // and the second and third passes only wrap that key. Each recipient gets a fresh
            // info, but all share one ciphertext.
            if (!contentKey)
                contentKey = createSessionKey(privateKey, info, recipientKey, cipher, true);
            else
                wrapContentKey(privateKey, info, recipientKey, cipher, *contentKey);
            const SubjectKeyInfo keyInfo{algorithm, paramSet, getDigestAlgorithm(algorithm).oid().toString(),
                                         PublicKey(helper().readAttribute(publicKey, CKA_VALUE))};
            infos.emplace_back(certificate.serial(), certificate.issuer(), info, keyInfo);
            if (content.empty())
                content = encrypt(*contentKey, item, iv, cipher);
        }
        messages.push_back(Pkcs7Enveloped(content, cipher, iv, GOST28147_89_CRYPTOPRO_A_PARAMSET, infos).derEncoding());
    }
    return messages;
}

void Pkcs11Token::cmsDecrypt(std::vector<ByteVector>& results, const std::vector<ByteVector>& messages)
{
    if (!encryptsContent(cryptoType()))
        throw FunctionNotImplemented();
    TokenSession session(this);
    // The caller sizes results beforehand: with two results and three messages, the third message
    // is not looked at. Entries that already hold data are kept, so a call fills only what is
    // still empty.
    for (std::size_t i = 0; i < results.size() && i < messages.size(); ++i) {
        if (!results[i].empty())
            continue;
        const Pkcs7Enveloped envelope(messages[i]);
        for (const RecipientInfo& recipient : envelope.recipientInfos()) {
            CK_OBJECT_HANDLE handle = 0;
            try {
                handle = helper().findPrivateKey(recipient.issuer(), recipient.serial());
            } catch (const KeyNotFound&) {
                // The message may be addressed to several recipients, so a key that is not on this
                // token only moves the search on. If no entry matches, the result stays empty and
                // no error is raised; other exceptions end the whole call.
                continue;
            }
            EncryptionInfo info = recipient.encryptionInfo();
            const CK_OBJECT_HANDLE contentKey = createSessionKey(handle, info, recipient.keyInfo().key.gostKey(),
                                                                 envelope.algorithmId(), false);
            // decrypt may overwrite the IV it is given, so it works on a local copy.
            ByteVector iv = envelope.ukm();
            results[i] = decrypt(contentKey, envelope.encryptedContent(), iv, envelope.algorithmId());
            break;
        }
    }
}
