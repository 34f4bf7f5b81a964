#pragma once

// What the handles of libcapi10 stand for, and the tables that hand them out.

#include "platform/csp/capi10/ProviderContext.h"
#include "platform/csp/core/Digests.h"
#include "platform/csp/core/GostKeys.h"
#include "platform/csp/core/HandleTable.h"
#include "platform/csp/core/RsaKeys.h"

#include <memory>

namespace csp
{

// A key: the container's own key pair, or a public (or throw-away) key living in the context only.
struct KeyObject {
    std::shared_ptr<ProviderContext> context;
    DWORD keySpec = 0; // non-zero for the container's key
    ALG_ID algorithm = 0;
    GostPublicKey gost;
    RsaPublicKey rsa;
    PkeyPtr key;

    bool isRsa() const { return algorithm == CALG_RSA_KEYX; }
    // The key that verifies; for the container's key made from its public key on first use.
    EVP_PKEY* verificationKey();
};

struct HashObject {
    HashObject(std::shared_ptr<ProviderContext> owner, ALG_ID algorithm) : context(std::move(owner)), digest(algorithm)
    {
    }
    std::shared_ptr<ProviderContext> context;
    Digest digest;
    der::Bytes value;
    bool finished = false;
    bool dataHashed = false;

    // The hash value; finishes the hash on first use.
    const der::Bytes& hashValue();
};

HandleTable<ProviderContext>& contexts();
HandleTable<KeyObject>& keys();
HandleTable<HashObject>& hashes();

// The reverse of every byte: how the CSP's GOST signatures relate to the s || r of X.509 and CMS.
der::Bytes reversed(der::View bytes);

} // namespace csp
