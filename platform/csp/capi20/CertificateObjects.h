#pragma once

// Certificate contexts and store handles of libcapi20. A context is the CERT_CONTEXT that callers
// read, inside a record that owns its bytes and properties; only contexts this library handed out
// and has not freed are accepted back.

#include "platform/csp/core/HandleTable.h"
#include "platform/csp/core/StoreFiles.h"

#include <memory>

namespace csp
{

struct CertificateObject {
    CERT_CONTEXT context{};
    der::Bytes encoded;
    std::optional<KeyProvInfo> keyProvInfo;
    std::string storeName; // empty for a context outside any store
    std::size_t storeIndex = 0;
};

struct StoreObject {
    std::string name;
};

// A new context over a copy of the bytes, which must be one DER certificate
// (CspError(CRYPT_E_ASN1_BADTAG) otherwise).
PCCERT_CONTEXT newCertificateContext(der::View encoded, std::optional<KeyProvInfo> keyProvInfo, HCERTSTORE store,
                                     const std::string& storeName, std::size_t storeIndex);
// CspError(ERROR_INVALID_PARAMETER) for a pointer that is not a live context.
CertificateObject& certificateObject(PCCERT_CONTEXT context);
void freeCertificateContext(PCCERT_CONTEXT context);

HandleTable<StoreObject>& stores();
std::shared_ptr<StoreObject> storeOf(HCERTSTORE store);
HCERTSTORE storeHandle(std::uintptr_t handle);

} // namespace csp
