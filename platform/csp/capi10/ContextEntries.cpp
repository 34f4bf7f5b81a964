// CryptAcquireContextA, CryptReleaseContext: opening, creating and deleting containers.

#include "platform/csp/capi10/Objects.h"
#include "platform/csp/core/ContainerFiles.h"
#include "platform/csp/core/Entry.h"

namespace csp
{

namespace
{

// A flag outside this set makes acquire refuse the call instead of being ignored.
constexpr DWORD KNOWN_FLAGS = CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_SILENT | CRYPT_VERIFYCONTEXT;

bool isGostType(DWORD provType)
{
    return provType == PROV_GOST_2001_DH || provType == PROV_GOST_2012_256 || provType == PROV_GOST_2012_512;
}

ContainerRecord createContainer(const ContainerName& name)
{
    ContainerRecord record = newContainerRecord(name);
    addContainer(record);
    return record;
}

// Unlike createContainer, this never makes a record: an unknown name is an error.
ContainerRecord existingContainer(const ContainerName& name)
{
    std::optional<ContainerRecord> record = findContainer(name);
    if (!record)
        throw CspError(NTE_BAD_KEYSET);
    return std::move(*record);
}

// Flags, provider type and provider name are checked before any container is created, opened or
// deleted, so a refused call changes none. Returns 0 after a deletion, as no context is left to
// refer to.
HCRYPTPROV acquire(LPCSTR container, LPCSTR provider, DWORD provType, DWORD flags)
{
    if ((flags & ~KNOWN_FLAGS) != 0)
        throw CspError(NTE_BAD_FLAGS);
    if (provType != PROV_RSA_AES && !isGostType(provType))
        throw CspError(NTE_PROV_TYPE_NOT_DEF);
    Settings settings = loadSettings();
    if (provider != nullptr && provider != settings.providerName)
        throw CspError(0x80090019u); // NTE_KEYSET_NOT_DEF: no such provider here
    // CRYPT_VERIFYCONTEXT is several bits wide (0xF0000000), so the whole mask is compared.
    // 0x10000000 alone passes the check of known flags but does not count as verify-only.
    const bool verifyOnly = (flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
    const bool create = (flags & CRYPT_NEWKEYSET) != 0;
    const bool remove = (flags & CRYPT_DELETEKEYSET) != 0;
    if ((verifyOnly && (create || remove)) || (create && remove))
        throw CspError(NTE_BAD_FLAGS);
    const std::string nameText = container == nullptr ? std::string() : std::string(container);

    // An RSA context is for verification only and never has a container.
    if (provType == PROV_RSA_AES && (!verifyOnly || !nameText.empty()))
        throw CspError(NTE_BAD_FLAGS);
    if (nameText.empty()) {
        if (!verifyOnly)
            throw CspError(NTE_BAD_KEYSET);
        // This context has no container record, which is why userKey asks hasContainer first.
        return contexts().add(std::make_shared<ProviderContext>(provType, true, std::move(settings), std::nullopt));
    }
    const ContainerName name = parseContainerName(nameText, settings.readers);
    if (remove) {
        removeContainer(name);
        return 0;
    }
    // A verify-only call that names a container also gets here and opens the existing record;
    // attachCertificate later refuses to write through such a context.
    ContainerRecord record = create ? createContainer(name) : existingContainer(name);
    return contexts().add(std::make_shared<ProviderContext>(provType, verifyOnly, std::move(settings), std::move(record)));
}

} // namespace

} // namespace csp

using namespace csp;

extern "C" {

BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType, DWORD dwFlags)
{
    // The handle is zeroed before acquire runs, so the caller does not keep an old value when
    // acquire throws.
    return entry([&] {
        if (phProv == nullptr)
            throw CspError(ERROR_INVALID_PARAMETER);
        *phProv = 0;
        *phProv = acquire(szContainer, szProvider, dwProvType, dwFlags);
    });
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags)
{
    return entry([&] {
        if (dwFlags != 0)
            throw CspError(NTE_BAD_FLAGS);
        // Keys hold a shared pointer to their context, so it lives on until the last of them is
        // gone.
        contexts().remove(hProv);
    });
}

} // extern "C"
