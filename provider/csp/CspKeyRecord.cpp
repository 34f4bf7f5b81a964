/*
 * Fills a key record from an open CSP key and finds the certificate that belongs to it. updateInfo
 * reads the alias, parameter set and algorithm through the key and its provider, then looks for
 * the certificate in the container and, for some RSA keys, in the user's store. Both certificate
 * searches turn ordinary failures into an empty X509, so a key without a certificate still gets a
 * complete record.
 */
#include "provider/csp/CspKeyRecord.h"

#include "base/text/Encoding.h"
#include "pki/asn1/Der.h"
#include "provider/csp/CapiErrors.h"
#include "provider/csp/Certificates.h"

#include <algorithm>
#include <stdexcept>

namespace capi
{

namespace
{

// Only an RSA key whose CSP answers NTE_BAD_TYPE goes on to the store search; other failures of
// the container read end here with an empty certificate.
X509 readCertificate(const CspKeyRecord& record, const AlgorithmId& algorithm)
{
    try {
        return X509(record.param(26, 0));
    } catch (const CryptoApiError& error) {
        if (error.code() != NTE_BAD_TYPE || !algorithm.isRsa())
            return {};
    } catch (const std::exception&) {
        return {};
    }
    try {
        RsaPublicKey key = record.rsaPublicKey();
        X509 found = findCertificateInStore(key);
        if (!found.empty())
            return found;
        // The modulus comes in the byte order of the key blob. The first search uses that order,
        // the second the opposite one.
        std::reverse(key.modulus.begin(), key.modulus.end());
        return findCertificateInStore(key);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

AlgorithmId CspKeyRecord::signAlgorithm() const
{
    try {
        return Key::signAlgorithm();
    } catch (const CryptoApiError&) {
        return findSignAlgorithmIdByParamsId(algParamsOid());
    }
}

void CspKeyRecord::updateInfo(unsigned aliasParam, unsigned paramsParam, std::string_view cryptoType)
{
    const std::string alias = encoding::utf8_or_cp1251_to_utf8(provider().stringParam(aliasParam, 0));
    setCryptoType(cryptoType);
    setAlias(alias);
    setAlgParamsOid(paramsParam == 0 ? RSA_ENCRYPTION.oid().toString() : textUpToZero(param(paramsParam, 0)));
    // The parameter set must be stored before this call, because signAlgorithm falls back to
    // algParamsOid() when the CSP raises CryptoApiError. The certificate search below in turn
    // needs the algorithm found here.
    const AlgorithmId algorithm = signAlgorithm();
    setSignAlgorithm(algorithm);
    setX509(readCertificate(*this, algorithm));
}

const CspKeyRecord& cspKey(const KeyRecord& record)
{
    const auto* key = dynamic_cast<const CspKeyRecord*>(&record);
    if (key == nullptr)
        throw std::logic_error("not csp key");
    return *key;
}

X509 findCertificateInStore(const RsaPublicKey& key)
{
    // The stores compare public keys by algorithm and key bits: the RSAPublicKey structure of the key.
    try {
        const ByteVector bits = der::getBitString(PublicKey(key).derEncoding());
        const std::string algorithm = RSA_ENCRYPTION.oid().toString();
        // The structure only points into algorithm and bits, so both must live until the search
        // returns.
        CERT_PUBLIC_KEY_INFO info{};
        info.Algorithm.pszObjId = const_cast<char*>(algorithm.c_str());
        info.PublicKey.cbData = static_cast<DWORD>(bits.size());
        info.PublicKey.pbData = const_cast<BYTE*>(bits.data());
        const CertStore store(L"MY");
        PCCERT_CONTEXT found =
            Wrapper::instance()->CertFindCertificateInStore(store.get(), 0x10001, 0, 0x60000, &info, nullptr);
        if (found == nullptr)
            return {};
        const CertContext context(found);
        return X509(context.encoded());
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace capi
