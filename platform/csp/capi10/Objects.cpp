#include "platform/csp/capi10/Objects.h"

namespace csp
{

EVP_PKEY* KeyObject::verificationKey()
{
    if (!key)
        key = isRsa() ? rsaVerificationKey(rsa) : gostVerificationKey(gost);
    return key.get();
}

const der::Bytes& HashObject::hashValue()
{
    if (!finished) {
        value = digest.finish();
        finished = true;
    }
    return value;
}

// The tables live until the process ends and are never destroyed: objects a caller leaves open hold
// OpenSSL objects of the GOST engine, which OpenSSL's own exit handler may already have unloaded
// when static objects are destroyed. A context's key material is wiped when the context is released.
HandleTable<ProviderContext>& contexts()
{
    static auto* table = new HandleTable<ProviderContext>(std::uintptr_t{1} << 40, NTE_BAD_UID);
    return *table;
}

HandleTable<KeyObject>& keys()
{
    static auto* table = new HandleTable<KeyObject>(std::uintptr_t{2} << 40, NTE_BAD_KEY);
    return *table;
}

HandleTable<HashObject>& hashes()
{
    static auto* table = new HandleTable<HashObject>(std::uintptr_t{3} << 40, NTE_BAD_HASH);
    return *table;
}

der::Bytes reversed(der::View bytes)
{
    return der::Bytes(bytes.rbegin(), bytes.rend());
}

} // namespace csp
