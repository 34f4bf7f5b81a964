#include "provider/facade/CspCertificateSigning.h"

#include "base/errors/Logger.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"

#include <map>

namespace crypto_api
{

namespace
{

// The CSP-backed store types, searched in this order.
constexpr KeyStoreType CSP_STORE_TYPES[] = {2, 4, 8, 9};

// Which CSP key store holds a certificate (by its DER), as the last listing found it; callers are
// serialised by the crypto command's lock.
std::map<ByteVector, KeyStoreInfo> m_certificatesCache;

void listStore(ICryptoProvider& provider, KeyStoreType type, const std::string& id,
               std::vector<ByteVector>& certificates)
{
    provider.selectKeyStore(type, id, false);
    for (const X509& certificate : provider.certificates(CertType(1))) {
        certificates.push_back(certificate.data());
        m_certificatesCache[certificate.data()] = provider.getKeyStoreInfo();
    }
}

const KeyStoreInfo* cachedStore(const ByteVector& certificate)
{
    const auto found = m_certificatesCache.find(certificate);
    return found == m_certificatesCache.end() ? nullptr : &found->second;
}

} // namespace

std::vector<ByteVector> x509List()
{
    const auto provider = getCryptoProvider();
    m_certificatesCache.clear();
    std::vector<ByteVector> certificates;
    for (const KeyStoreType type : CSP_STORE_TYPES) {
        std::vector<std::string> ids;
        try {
            ids = provider->keyStoreList(type);
        } catch (...) {
            continue; // a type the provider cannot list
        }
        for (const std::string& id : ids) {
            try {
                listStore(*provider, type, id, certificates);
            } catch (...) {
                // the store's remaining certificates are left out; those listed stay
            }
        }
    }
    return certificates;
}

std::vector<ByteVector> sign(const ByteVector& certificate, const std::vector<DataForSign>& items)
{
    CryptoProviderRU provider;
    const KeyStoreInfo* store = cachedStore(certificate);
    if (store == nullptr) {
        x509List();
        store = cachedStore(certificate);
    }
    if (store == nullptr) {
        const CertificateNotFound error;
        qs::Logger().error(error.what());
        throw error;
    }
    provider.selectKeyStore(store->type, store->id, false);
    std::vector<DataForSign> detached;
    for (const DataForSign& item : items) {
        DataForSign copy;
        copy.dataForSign = item.dataForSign;
        copy.attached = false;
        copy.computeDigest = true;
        copy.addUserCertificate = true;
        copy.addSigningTime = true;
        copy.addSigningCertV2 = true;
        copy.addContentIdentifier = false;
        detached.push_back(std::move(copy));
    }
    return provider.cmsSign(detached, false);
}

} // namespace crypto_api
