/*
 * Creates, checks and signs certificate requests, and imports, lists, selects and deletes
 * certificates, working through the current key store and mostly with the current key. Type 1
 * certificates are tied to the current key, so their import and deletion update the key record as
 * well as the store; type 4 is a revocation list on import, and other types touch the store alone.
 * Self-signed issue joins the two halves: it checks a request against the current key and then
 * signs with that key. setKeyByCertificate goes the other way and makes a certificate's key the
 * current one.
 */
#include "provider/facade/CryptoProviderRU.h"

#include "pki/asn1/Der.h"
#include "pki/pkcs10/Pkcs10.h"
#include "pki/x509/Pem.h"
#include "pki/x509/X509Errors.h"
#include "provider/csp/Container.h"
#include "provider/engines/VerifySignEngine.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CertificateChainVerification.h"
#include "provider/registry/CryptoTypes.h"

#include <algorithm>

namespace
{

// Requests of GOST R 34.10-2001 keys are no longer issued.
void requireRequestAlgorithm(const KeyRecord& key)
{
    if (isGost34102001(key.signAlgorithm()))
        throw UnsupportedAlgorithm(GOST_R_3410_2001.name());
}

Pkcs10 parseRequest(const ByteVector& request)
{
    // Input that is not recognised as PEM is taken for DER and reaches the parser unchanged.
    return Pkcs10(pkcs10::isPemFormat(request) ? pkcs10::pem_to_der(request) : request);
}

} // namespace

ByteVector CryptoProviderRU::createPkcs10(const SubjectDN& subject, Extensions& extensions, bool der,
                                          const AlgorithmId& digest)
{
    // With no key selected this throws before the store is asked for anything, and so does a key
    // whose algorithm is refused.
    const auto key = currentKey();
    requireRequestAlgorithm(*key);
    return currentKeyStore()->createPkcs10(*key, subject, extensions, der, digest);
}

ByteVector CryptoProviderRU::pkcs10Sign(const ByteVector& requestInfo, bool der, const AlgorithmId& digest)
{
    const auto key = currentKey();
    requireRequestAlgorithm(*key);
    return currentKeyStore()->pkcs10Sign(*key, requestInfo, der, digest);
}

bool CryptoProviderRU::verifyPkcs10Sign(const ByteVector& request, std::string_view cryptoType)
{
    const Pkcs10 parsed = parseRequest(request);
    // Algorithm, key and parameter set all come from the request itself, so a true result shows
    // that the requester held the matching private key, not that the subject's data is right.
    const AlgorithmId algorithm = findSignAlgorithmId(ObjectIdentifier(parsed.signAlgorithmOid()));
    const auto engine = verifySignEngine(cryptoType);
    const auto keyInfo = parsed.publicKeyInfo();
    return engine->verifyRawSign(parsed.certRequestInfo(), parsed.signature(), keyInfo.key, algorithm,
                                 keyInfo.paramSet.toString(), false);
}

X509 CryptoProviderRU::getCertificate()
{
    return currentKey()->x509();
}

// Needs no current key store: the own module verifies on its software slot.
void CryptoProviderRU::verifyCertificate(const std::vector<ByteVector>& chain, const std::vector<ByteVector>& trusted,
                                         const std::vector<ByteVector>& crls)
{
    verifyCertificateChain(chain, trusted, crls);
}

X509 CryptoProviderRU::createSelfSignedCertificate(const ByteVector& request, std::uint64_t serial,
                                                   const ValidityPeriod& validity)
{
    // The DER form is kept in a variable because it is needed twice: for parsing here and for
    // building the certificate body below.
    const ByteVector der = pkcs10::isPemFormat(request) ? pkcs10::pem_to_der(request) : request;
    const Pkcs10 parsed(der);
    const auto keyInfo = parsed.publicKeyInfo();
    const PublicKey publicKey = currentKeyStore()->publicKey(*currentKey(), ENDIAN_0);
    // A self-signed certificate is signed by the key it certifies, so a request made for another
    // key is refused before its signature is looked at.
    if (keyInfo.key != publicKey)
        throw InvalidKeyForPkcs10();
    const bool rsa = keyInfo.key.isRsa();
    const std::string_view checkingType = rsa ? crypto_types::RUTOKEN_2 : crypto_types::VUDER_ZUVOVI;
    if (!verifyRawSign(parsed.certRequestInfo(), parsed.signature(), publicKey, parsed.signAlgorithmOid(),
                       keyInfo.paramSet.toString(), checkingType, false))
        throw InvalidPkcs10Sign();
    // The INTEGER's contents: a serial with its top bit set keeps a leading zero so that it stays positive.
    ByteVector serialBytes = conv::int_to_binary(serial);
    // For example, contents of 80 become 00 80, while 7F stays as it is.
    if (serialBytes.front() & 0x80)
        serialBytes.insert(serialBytes.begin(), 0x00);
    // The body must be complete, serial and validity included, before signing, because the
    // signature covers its DER encoding.
    const TbsCertificate tbs(der, serialBytes, validity);
    std::vector<AlgorithmId> digests;
    // For RSA the digest is the one named by the request's signature algorithm; for other keys the
    // list stays empty and rawSign gets no digest from here.
    if (rsa)
        digests.push_back(getDigestAlgorithm(findSignAlgorithmId(ObjectIdentifier(parsed.signAlgorithmOid()))));
    const auto signatures = rawSign({tbs.derEncoding()}, false, digests);
    return X509(X509::DEFAULT_CERT_ID, tbs, der::encode(signatures.at(0), 0));
}

void CryptoProviderRU::installCertificateToSystemStore()
{
    // Only a CSP container offers this operation, so any other current store ends in
    // FunctionNotImplemented.
    const auto container = std::dynamic_pointer_cast<capi::Container>(currentKeyStore());
    if (!container)
        throw FunctionNotImplemented();
    const auto key = currentKey();
    container->installCertificateToSystemStore(*key, key->x509().data());
}

ByteVector CryptoProviderRU::importCertificate(const ByteVector& encoding, CertType type)
{
    const auto store = currentKeyStore();
    // A revocation list gets no identifier, so the result is empty.
    if (type == 4) {
        store->importCertificateCrl(crl::isPemFormat(encoding) ? crl::pem_to_x509(encoding) : encoding);
        return {};
    }
    const ByteVector der = cert::isPemFormat(encoding) ? conv::pem_to_x509(encoding) : encoding;
    if (type == 1) {
        const auto key = currentKey();
        // The certificate must hold the current key's own public key; otherwise the store would
        // tie it to a key that cannot sign for it.
        requireChangeable(*key);
        if (X509(der).publicKey(ENDIAN_0) != store->publicKey(*key, ENDIAN_0))
            throw InvalidKeyForCertificate();
        const ByteVector id = store->importUserCertificate(*key, der);
        const X509 certificate(id, der);
        // The key record and the store's list are updated only after the store has accepted the
        // certificate, so getCertificate then returns the new one and a failed import changes
        // neither.
        key->setX509(certificate);
        store->addX509(certificate, type);
        return id;
    }
    store->importCertificate(der, type);
    // The store names the certificate in its own list.
    const auto listed = store->certificates(type);
    // The import call's result is not used here, so the certificate is found again by comparing
    // its whole DER encoding; of equal entries the first one gives the id.
    const auto found =
        std::find_if(listed.begin(), listed.end(), [&](const X509& certificate) { return certificate.data() == der; });
    if (found == listed.end())
        throw CertificateNotFound();
    return found->id();
}

void CryptoProviderRU::deleteCertificate(const ByteVector& certificateId, CertType type)
{
    const auto store = currentKeyStore();
    if (type == 1) {
        const auto key = currentKey();
        requireChangeable(*key);
        store->deleteUserCertificate(*key);
        // An empty certificate replaces the deleted one in the key record, which getCertificate
        // reads.
        key->setX509(X509());
    } else {
        store->deleteCertificate(certificateId, type);
    }
    store->removeX509(certificateId, type);
}

std::vector<X509> CryptoProviderRU::certificates(CertType type)
{
    return currentKeyStore()->certificates(type);
}

KeyInfo CryptoProviderRU::setKeyByCertificate(const ByteVector& certificateId)
{
    const auto store = currentKeyStore();
    // The result is not used: the call is there for the exception it raises when no type 1
    // certificate has this id.
    store->findCertificate(certificateId, 1, true);
    const auto key = store->findKeyByCertificate(certificateId, true);
    // Set only after both lookups, so a failure leaves the earlier key selected.
    currentAlias_ = key->alias();
    return getKeyInfo(store, key);
}
