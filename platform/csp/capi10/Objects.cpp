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

HandleTable<ProviderContext>& contexts()
{
    static HandleTable<ProviderContext> table(std::uintptr_t{1} << 40, NTE_BAD_UID);
    return table;
}

HandleTable<KeyObject>& keys()
{
    static HandleTable<KeyObject> table(std::uintptr_t{2} << 40, NTE_BAD_KEY);
    return table;
}

HandleTable<HashObject>& hashes()
{
    static HandleTable<HashObject> table(std::uintptr_t{3} << 40, NTE_BAD_HASH);
    return table;
}

der::Bytes reversed(der::View bytes)
{
    return der::Bytes(bytes.rbegin(), bytes.rend());
}

} // namespace csp
