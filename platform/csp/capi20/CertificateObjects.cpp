/*
 * Hands out certificate contexts and finds the owning record again from the bare pointer a caller
 * returns. Each record is filed in a map under the address of the CERT_CONTEXT inside it, so a
 * returned pointer is only compared, not followed, until it is known to be live. One mutex guards
 * the map; a reference obtained from it lasts until the context is freed.
 */
#include "platform/csp/capi20/CertificateObjects.h"

#include "platform/csp/core/Certificates.h"

#include <map>
#include <mutex>

namespace csp
{

namespace
{

// Like the handle tables, the live contexts stay until the process ends: a caller's static objects
// may free their certificate contexts after this library's static objects are gone.
std::mutex& liveMutex = *new std::mutex;
std::map<const CERT_CONTEXT*, std::unique_ptr<CertificateObject>>& live =
    *new std::map<const CERT_CONTEXT*, std::unique_ptr<CertificateObject>>;

} // namespace

PCCERT_CONTEXT newCertificateContext(der::View encoded, std::optional<KeyProvInfo> keyProvInfo, HCERTSTORE store,
                                     const std::string& storeName, std::size_t storeIndex)
{
    // Called only for its exception: bytes that do not decode must not get as far as the map.
    decodeCertificate(encoded);
    auto object = std::make_unique<CertificateObject>();
    object->encoded.assign(encoded.begin(), encoded.end());
    object->keyProvInfo = std::move(keyProvInfo);
    object->storeName = storeName;
    object->storeIndex = storeIndex;
    object->context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    // Points into the record's own buffer, so encoded must not be resized or reassigned while the
    // context lives.
    object->context.pbCertEncoded = object->encoded.data();
    object->context.cbCertEncoded = static_cast<DWORD>(object->encoded.size());
    object->context.pCertInfo = nullptr;
    object->context.hCertStore = store;
    // Taken before the move below empties object; the record itself stays at the same heap
    // address.
    const CERT_CONTEXT* context = &object->context;
    std::lock_guard lock(liveMutex);
    live.emplace(context, std::move(object));
    return context;
}

CertificateObject& certificateObject(PCCERT_CONTEXT context)
{
    std::lock_guard lock(liveMutex);
    const auto found = live.find(context);
    if (found == live.end())
        throw CspError(ERROR_INVALID_PARAMETER);
    return *found->second;
}

void freeCertificateContext(PCCERT_CONTEXT context)
{
    // Declared before the lock so that it is destroyed after it: the record is freed with the
    // mutex already released.
    std::unique_ptr<CertificateObject> removed;
    std::lock_guard lock(liveMutex);
    const auto found = live.find(context);
    if (found == live.end())
        throw CspError(ERROR_INVALID_PARAMETER);
    removed = std::move(found->second);
    live.erase(found);
}

HandleTable<StoreObject>& stores()
{
    static auto* table = new HandleTable<StoreObject>(std::uintptr_t{4} << 40, ERROR_INVALID_HANDLE);
    return *table;
}

std::shared_ptr<StoreObject> storeOf(HCERTSTORE store)
{
    return stores().get(reinterpret_cast<std::uintptr_t>(store));
}

HCERTSTORE storeHandle(std::uintptr_t handle)
{
    return reinterpret_cast<HCERTSTORE>(handle);
}

} // namespace csp
