// CertOpenStore, CertCloseStore, CertAddCertificateContextToStore, CertAddEncodedCertificateToStore,
// CertFindCertificateInStore over the user's "MY" and "ROOT" stores.

#include "platform/csp/capi20/CertificateObjects.h"
#include "platform/csp/core/Certificates.h"
#include "platform/csp/core/Entry.h"

#include <openssl/err.h>

#include <cstring>

namespace csp
{

namespace
{

constexpr std::size_t MAX_STORE_NAME = 64;

// Reads a null-terminated wide name and folds ASCII letters to upper case, so "my" finds the store
// "MY": 'm' is 0x6D, less 0x61 plus 0x41 gives 0x4D, 'M'.
std::string storeName(const void* parameter)
{
    const auto* wide = static_cast<const wchar_t*>(parameter);
    if (wide == nullptr)
        throw CspError(ERROR_INVALID_PARAMETER);
    std::string name;
    for (std::size_t i = 0; wide[i] != 0; ++i) {
        const auto unit = static_cast<std::uint32_t>(wide[i]);
        // Reached only for a non-null character, so 64 characters pass and a 65th throws, which
        // also bounds the read when the terminator is absent. The unsigned cast above makes a
        // negative wchar_t large, so it is refused here as well.
        if (i == MAX_STORE_NAME || unit > 0x7F)
            throw CspError(ERROR_FILE_NOT_FOUND);
        name.push_back(static_cast<char>(unit >= 'a' && unit <= 'z' ? unit - 'a' + 'A' : unit));
    }
    if (!isKnownStore(name))
        throw CspError(ERROR_FILE_NOT_FOUND);
    return name;
}

HCERTSTORE openStore(LPCSTR provider, DWORD flags, const void* parameter)
{
    // The provider is a small number carried in a pointer, so it is compared as a number and not
    // read as text. The mask keeps only the store location bits of the flags; the other bits are
    // not looked at.
    if (reinterpret_cast<std::uintptr_t>(provider) != CERT_STORE_PROV_SYSTEM_W ||
        (flags & 0x00FF0000u) != CERT_SYSTEM_STORE_CURRENT_USER)
        throw CspError(ERROR_INVALID_PARAMETER);
    auto store = std::make_shared<StoreObject>();
    store->name = storeName(parameter);
    loadStore(store->name); // a damaged store fails here, not at first use
    return storeHandle(stores().add(std::move(store)));
}

// True when the certificate's subject public key has the algorithm and the key bits asked for.
bool hasPublicKey(const der::Bytes& encoded, const CERT_PUBLIC_KEY_INFO& wanted)
{
    X509Ptr certificate;
    try {
        certificate = decodeCertificate(encoded);
    } catch (const CspError&) {
        return false;
    }
    ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* bits = nullptr;
    int bitsLength = 0;
    // The algorithm and bits returned here belong to the certificate: they are not freed, and they
    // stay valid only while it lives.
    if (X509_PUBKEY_get0_param(&algorithm, &bits, &bitsLength, nullptr, X509_get_X509_PUBKEY(certificate.get())) != 1)
        return false;
    char oid[128];
    // The last argument asks for the dotted numeric form even when OpenSSL knows a name for the
    // algorithm, because pszObjId holds dotted text.
    const int oidLength = OBJ_obj2txt(oid, sizeof oid, algorithm, 1);
    ERR_clear_error();
    // The lengths are compared before the bytes, so memcmp stays within both buffers. For two
    // empty keys it is skipped, and pbData may then be null.
    return oidLength > 0 && wanted.Algorithm.pszObjId != nullptr && std::strcmp(oid, wanted.Algorithm.pszObjId) == 0 &&
           static_cast<DWORD>(bitsLength) == wanted.PublicKey.cbData &&
           (bitsLength == 0 || std::memcmp(bits, wanted.PublicKey.pbData, static_cast<std::size_t>(bitsLength)) == 0);
}

bool matches(const StoredCertificate& entry, DWORD findType, const void* parameter)
{
    // The find type and its parameter are checked per entry, so a search that has no entry left to
    // look at ends in CRYPT_E_NOT_FOUND whatever they are. CERT_FIND_EXISTING compares the whole
    // encoding, while CERT_FIND_PUBLIC_KEY also matches a different certificate issued for the
    // same key.
    switch (findType) {
    case CERT_FIND_ANY:
        return true;
    case CERT_FIND_EXISTING:
        return entry.encoded == certificateObject(static_cast<PCCERT_CONTEXT>(parameter)).encoded;
    case CERT_FIND_PUBLIC_KEY:
        if (parameter == nullptr)
            throw CspError(ERROR_INVALID_PARAMETER);
        return hasPublicKey(entry.encoded, *static_cast<const CERT_PUBLIC_KEY_INFO*>(parameter));
    default:
        throw CspError(ERROR_INVALID_PARAMETER);
    }
}

PCCERT_CONTEXT storeContext(HCERTSTORE handle, const StoreObject& store, const std::vector<StoredCertificate>& entries,
                            std::size_t index)
{
    // The context records the store name and the position, which findInStore reads back when the
    // caller passes it as the previous one.
    return newCertificateContext(entries[index].encoded, entries[index].keyProvInfo, handle, store.name, index);
}

PCCERT_CONTEXT findInStore(HCERTSTORE handle, DWORD findType, const void* parameter, PCCERT_CONTEXT previous)
{
    // The shared pointer keeps the store object alive through the call even if the handle is
    // closed meanwhile.
    const std::shared_ptr<StoreObject> store = storeOf(handle);
    std::size_t start = 0;
    if (previous != nullptr) {
        const CertificateObject& before = certificateObject(previous);
        // Stores are compared by name, so a context found through one handle can continue a search
        // through another handle to the same store.
        if (before.storeName != store->name)
            throw CspError(ERROR_INVALID_PARAMETER);
        // The search resumes after the previous hit: position 4 gives a start of 5. This must be
        // read before the context is freed, since the reference points into it.
        start = before.storeIndex + 1;
        freeCertificateContext(previous);
    }
    // The store is loaded again for each call, and the previous hit is known only by position.
    // addToStore keeps earlier positions as they were, because it replaces in place or appends.
    const std::vector<StoredCertificate> entries = loadStore(store->name);
    for (std::size_t i = start; i < entries.size(); ++i)
        if (matches(entries[i], findType, parameter))
            return storeContext(handle, *store, entries, i);
    throw CspError(CRYPT_E_NOT_FOUND);
}

void addToStore(HCERTSTORE handle, const CertificateObject& certificate, DWORD disposition, PCCERT_CONTEXT* added)
{
    const std::shared_ptr<StoreObject> store = storeOf(handle);
    // The dispositions are consecutive numbers, from CERT_STORE_ADD_NEW (1) to
    // CERT_STORE_ADD_ALWAYS (4). CERT_STORE_ADD_USE_EXISTING (2) passes too and has no branch
    // below: an entry already present stays untouched and its position is used.
    if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_ALWAYS)
        throw CspError(ERROR_INVALID_PARAMETER);
    std::size_t index = 0;
    const std::vector<StoredCertificate> entries =
        updateStore(store->name, [&](std::vector<StoredCertificate>& current) {
            // An index equal to the size means "not found". The loop does not stop at a hit, so
            // the last duplicate wins: adding A to A, B, A gives 2.
            index = current.size();
            for (std::size_t i = 0; i < current.size(); ++i)
                if (current[i].encoded == certificate.encoded)
                    index = i;
            const bool present = index < current.size();
            const StoredCertificate entry{certificate.encoded, certificate.keyProvInfo};
            // Thrown before the vector is touched.
            if (present && disposition == CERT_STORE_ADD_NEW)
                throw CspError(CRYPT_E_EXISTS);
            // The key-provider information is replaced along with the certificate, so adding a
            // context that has none drops what the entry had.
            if (present && disposition == CERT_STORE_ADD_REPLACE_EXISTING)
                current[index] = entry;
            else if (!present || disposition == CERT_STORE_ADD_ALWAYS) {
                current.push_back(entry);
                index = current.size() - 1;
            }
        });
    // The index was set inside the callback and refers to the vector that updateStore returned, so
    // the two must be used together.
    if (added != nullptr)
        *added = storeContext(handle, *store, entries, index);
}

} // namespace

} // namespace csp

using namespace csp;

extern "C" {

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags,
                         const void* pvPara)
{
    return guarded<HCERTSTORE>(nullptr, [&] { return openStore(lpszStoreProvider, dwFlags, pvPara); });
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags)
{
    return entry([&] {
        // The handle's value is the number under which the store was registered. A null handle is
        // skipped rather than looked up.
        if (hCertStore != nullptr)
            stores().remove(reinterpret_cast<std::uintptr_t>(hCertStore));
    });
}

BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext)
{
    return entry([&] {
        // Cleared first, so that a failure further on leaves the caller with null and not an old
        // pointer.
        if (ppStoreContext != nullptr)
            *ppStoreContext = nullptr;
        addToStore(hCertStore, certificateObject(pCertContext), dwAddDisposition, ppStoreContext);
    });
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext)
{
    return entry([&] {
        if (ppCertContext != nullptr)
            *ppCertContext = nullptr;
        // This exported function reports failure by null and the last error, so the code is read
        // at once and carried on in a CspError.
        PCCERT_CONTEXT parsed = CertCreateCertificateContext(dwCertEncodingType, pbCertEncoded, cbCertEncoded);
        if (parsed == nullptr)
            throw CspError(GetLastError());
        // The parsed context is only a source: the store entry copies its bytes and the caller
        // gets a context of its own. It is therefore released on both paths, whatever type of
        // exception passes.
        try {
            addToStore(hCertStore, certificateObject(parsed), dwAddDisposition, ppCertContext);
        } catch (...) {
            freeCertificateContext(parsed);
            throw;
        }
        freeCertificateContext(parsed);
    });
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                          DWORD dwFindType, const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext)
{
    return guarded<PCCERT_CONTEXT>(nullptr,
                                   [&] { return findInStore(hCertStore, dwFindType, pvFindPara, pPrevCertContext); });
}

} // extern "C"
