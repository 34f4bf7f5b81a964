#pragma once

// Finds, for a message to decrypt, the recipient whose key this CSP holds: the first certificate,
// store by store in the caller's order, that the message names, that carries key-provider
// information and whose container holds that certificate's key.

#include "platform/csp/core/ContainerRecord.h"
#include "platform/csp/core/EnvelopedData.h"
#include "platform/csp/core/Settings.h"
#include "platform/csp/core/StoreFiles.h"

#include <vector>

namespace csp
{

struct RecipientKey {
    HCERTSTORE store = nullptr;
    std::string storeName;
    std::size_t index = 0;
    StoredCertificate certificate;
    X509Ptr decoded;
    ContainerRecord container;
};

// CspError(ERROR_INVALID_HANDLE) for a store handle that is not open, CRYPT_E_NO_DECRYPT_CERT when
// no certificate of the stores fits.
RecipientKey findRecipientKey(const EnvelopedMessage& message, const std::vector<HCERTSTORE>& stores,
                              const Settings& settings);

} // namespace csp
