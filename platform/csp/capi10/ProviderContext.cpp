/*
 * Binds a context to at most one container and supplies its private key, either newly generated
 * and sealed or unlocked from the container's file. Both paths leave the key material in
 * privateKey_, from which privateKey() builds an OpenSSL key for each operation. container_ is a
 * copy of the record, replaced by what the file holds once a key is made or unlocked.
 */
#include "platform/csp/capi10/ProviderContext.h"

#include "platform/csp/core/ContainerFiles.h"
#include "platform/csp/core/ContainerKey.h"
#include "platform/csp/core/CspError.h"
#include "platform/csp/core/GostKeys.h"
#include "platform/csp/core/NewKey.h"
#include "platform/csp/core/PasswordPrompt.h"

namespace csp
{

ProviderContext::ProviderContext(DWORD provType, bool verifyOnly, Settings settings,
                                 std::optional<ContainerRecord> container)
    : provType_(provType), verifyOnly_(verifyOnly), settings_(std::move(settings)), container_(std::move(container))
{
}

ContainerRecord& ProviderContext::container()
{
    if (!container_)
        throw CspError(NTE_BAD_KEYSET);
    return *container_;
}

Secret ProviderContext::passwordFor(const std::string& prompt)
{
    // A new Secret is built from the text so that password_ stays in place for later operations.
    if (!password_.empty())
        return Secret(password_.text());
    return askPassword(settings_, prompt, asker_);
}

void ProviderContext::generateKey(DWORD keySpec)
{
    const ContainerRecord& opened = container();
    // These refusals come before the prompt, so nobody is asked for a password that could not be
    // used.
    if (verifyOnly_)
        throw CspError(NTE_PERM);
    if (opened.hasKey())
        throw CspError(NTE_EXISTS);
    const GostAlgorithm* algorithm = gostAlgorithmForProvType(provType_);
    if (algorithm == nullptr)
        throw CspError(NTE_BAD_ALGID);
    PkeyPtr key = generateGostKey(*algorithm, paramSet_.empty() ? defaultGostParamSet(*algorithm) : paramSet_);
    const Secret password = passwordFor(passwordPrompt(opened.fullyQualifiedName(), true));
    if (password.empty())
        throw CspError(SCARD_W_CANCELLED_BY_USER);

    // Sealing works on a copy: if it or the file update throws, container_ and privateKey_ keep
    // their old state.
    ContainerRecord sealed = opened;
    KeyMaterial scalar = sealNewKey(sealed, std::move(key), *algorithm, keySpec, password);
    // Another context may have given the container its key meanwhile: that key stays.
    *container_ = updateContainer(opened.uniqueName, [&](ContainerRecord& now) {
        if (now.hasKey())
            throw CspError(NTE_EXISTS);
        if (now.reader != sealed.reader || now.name != sealed.name)
            throw CspError(NTE_BAD_KEYSET);
        // Keeps a certificate stored since this context read the record; assigning sealed alone
        // would bring back the older one.
        sealed.certificate = now.certificate;
        now = sealed;
    });
    // Set last, so the context never holds a new key that the file lacks.
    privateKey_ = std::move(scalar);
}

PkeyPtr ProviderContext::privateKey()
{
    if (!privateKey_.empty())
        return gostPrivateKey(container().publicKey, privateKey_);
    const ContainerRecord& opened = container();
    if (verifyOnly_)
        throw CspError(NTE_PERM);
    // The file as it is now: a password changed since applies, a deleted container stays deleted.
    std::optional<ContainerRecord> current = readContainer(opened.uniqueName);
    // The unique name alone is not enough: a container deleted and made again under it would hold
    // a different key.
    if (!current || !holdsSameKey(*current, opened))
        throw CspError(NTE_BAD_KEYSET);
    privateKey_ = unlockContainerKey(*current, settings_, password_, asker_);
    *container_ = std::move(*current);
    return gostPrivateKey(container_->publicKey, privateKey_);
}

} // namespace csp
