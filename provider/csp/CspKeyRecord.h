#pragma once

#include "provider/csp/Key.h"
#include "provider/keys/KeyRecord.h"

#include <string_view>

namespace capi
{

// The one key of a CSP container: its description and its open CSP key.
class CspKeyRecord : public KeyRecord, public Key
{
  public:
    using Key::Key;

    // The CSP's answer, else the algorithm of the stored parameter set.
    AlgorithmId signAlgorithm() const override;
    // Reads alias, parameter set, algorithm and certificate from the CSP.
    void updateInfo(unsigned aliasParam, unsigned paramsParam, std::string_view cryptoType);
};

// The CSP key behind a record; std::logic_error ("not csp key") for a record of another kind.
const CspKeyRecord& cspKey(const KeyRecord& record);

// The first certificate of the store "MY" with this RSA key; empty when none.
X509 findCertificateInStore(const RsaPublicKey& key);

} // namespace capi
