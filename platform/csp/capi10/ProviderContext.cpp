#include "platform/csp/capi10/ProviderContext.h"

#include "base/text/SecureZero.h"
#include "platform/csp/core/ContainerFiles.h"
#include "platform/csp/core/ContainerKey.h"
#include "platform/csp/core/CspError.h"
#include "platform/csp/core/GostKeys.h"
#include "platform/csp/core/KeyLock.h"
#include "platform/csp/core/PasswordPrompt.h"

namespace csp
{

namespace
{

// The parameter set a new key gets when the caller chose none.
std::string defaultParamSet(const GostAlgorithm& algorithm)
{
    switch (algorithm.keyAlgorithm) {
    case CALG_GR3410_12_256:
        return "1.2.643.7.1.2.1.1.1";
    case CALG_GR3410_12_512:
        return "1.2.643.7.1.2.1.2.1";
    default:
        return "1.2.643.2.2.35.1";
    }
}

} // namespace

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
    if (!password_.empty())
        return Secret(password_.text());
    return askPassword(settings_, prompt, asker_);
}

void ProviderContext::generateKey(DWORD keySpec)
{
    const ContainerRecord& opened = container();
    if (verifyOnly_)
        throw CspError(NTE_PERM);
    if (opened.hasKey())
        throw CspError(NTE_EXISTS);
    const GostAlgorithm* algorithm = gostAlgorithmForProvType(provType_);
    if (algorithm == nullptr)
        throw CspError(NTE_BAD_ALGID);
    PkeyPtr key = generateGostKey(*algorithm, paramSet_.empty() ? defaultParamSet(*algorithm) : paramSet_);
    const Secret password = passwordFor(passwordPrompt(opened.fullyQualifiedName(), true));
    if (password.empty())
        throw CspError(SCARD_W_CANCELLED_BY_USER);

    ContainerRecord sealed = opened;
    sealed.keySpec = keySpec;
    sealed.publicKey = gostPublicKeyOf(key.get());
    der::Bytes info = gostPrivateKeyInfo(key.get());
    key.reset();
    KeyMaterial scalar;
    try {
        scalar = gostPrivateScalar(info, *algorithm);
        sealPrivateKey(sealed, info, password);
    } catch (...) {
        qs::secureZero(&info);
        throw;
    }
    qs::secureZero(&info);
    // Another context may have given the container its key meanwhile: that key stays.
    *container_ = updateContainer(opened.uniqueName, [&](ContainerRecord& now) {
        if (now.hasKey())
            throw CspError(NTE_EXISTS);
        if (now.reader != sealed.reader || now.name != sealed.name)
            throw CspError(NTE_BAD_KEYSET);
        sealed.certificate = now.certificate;
        now = sealed;
    });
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
    if (!current || !holdsSameKey(*current, opened))
        throw CspError(NTE_BAD_KEYSET);
    privateKey_ = unlockContainerKey(*current, settings_, password_, asker_);
    *container_ = std::move(*current);
    return gostPrivateKey(container_->publicKey, privateKey_);
}

} // namespace csp
