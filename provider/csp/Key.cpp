/*
 * Owns one CSP key handle, obtained by opening a container, importing a blob or generating a key,
 * and reads the key's properties through it. Most constructors first open provider_, the context
 * the key lives in; the import into a caller's context does not. Exports return raw CSP blobs,
 * which the functions of KeyBlobs turn into public keys.
 */
#include "provider/csp/Key.h"

#include "provider/csp/CapiErrors.h"
#include "provider/csp/KeyBlobs.h"
#include "provider/csp/PasswordWindows.h"
#include "provider/errors/CpTexts.h"

#include <stdexcept>

namespace capi
{

namespace
{

// The provider types accepted here are the same six as in signAlgorithmByProvType; a new type has
// to be added to both.
unsigned parameterSetParam(PROV_TYPE providerType)
{
    switch (providerType) {
    case 75:
    case 80:
    case 81:
        return 95;
    case 2:
    case 77:
    case 78:
        return 94;
    default:
        throw std::invalid_argument(cp::localization().message("CP-005022"));
    }
}

ByteVector zeroTerminated(std::string_view text)
{
    ByteVector bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

} // namespace

Key::Key(std::string_view containerName, PROV_TYPE providerType) : provider_(containerName, providerType, 0)
{
    const auto wrapper = Wrapper::instance();
    // A container may hold only one of the two keys, so failure to get key 1 is no error yet; only
    // failure of both is reported.
    if (wrapper->CryptGetUserKey(provider_.get(), 1, &handle_))
        return;
    handle_ = 0;
    if (!wrapper->CryptGetUserKey(provider_.get(), 2, &handle_)) {
        handle_ = 0;
        handleError();
    }
}

// provider_ does not refer to the caller's context here, so provider() and dwordParam say nothing
// about that context.
Key::Key(std::uintptr_t contextHandle, const ByteVector& blob)
{
    importKey(contextHandle, blob);
}

Key::Key(PROV_TYPE providerType, std::string_view containerName, const ByteVector& blob)
    : provider_(containerName, providerType, 0)
{
    importKey(provider_.get(), blob);
}

Key::Key(PROV_TYPE providerType, std::string_view containerName, const AlgorithmId& algorithm,
         std::string_view paramSetOid, unsigned flags)
    : provider_(containerName, providerType, 8)
{
    // The parameter set is a property of the context that key generation uses, so it must be set
    // before CryptGenKey. Other algorithms skip the step, and with it the provider type check in
    // parameterSetParam.
    if (algorithm.isGost())
        provider_.setParam(parameterSetParam(providerType), zeroTerminated(paramSetOid), 0);
    // a new container's key asks for its password
    mayAskPassword([&] {
        if (!Wrapper::instance()->CryptGenKey(provider_.get(), 1, flags, &handle_)) {
            handle_ = 0;
            handleError();
        }
    });
}

Key::Key(PROV_TYPE providerType, unsigned algorithmNumber, unsigned flags)
    : provider_("", providerType, 0xF0000000u)
{
    if (!Wrapper::instance()->CryptGenKey(provider_.get(), algorithmNumber, flags, &handle_)) {
        handle_ = 0;
        handleError();
    }
}

Key::~Key()
{
    // The key is destroyed in the destructor's body, while provider_ is still open; members are
    // released only afterwards.
    if (handle_ == 0)
        return;
    try {
        wrapper_->CryptDestroyKey(handle_);
    } catch (...) {
    }
}

void Key::importKey(std::uintptr_t contextHandle, const ByteVector& blob)
{
    if (!Wrapper::instance()->CryptImportKey(contextHandle, blob.data(), static_cast<DWORD>(blob.size()), 0,
                                             0, &handle_)) {
        handle_ = 0;
        handleError();
    }
}

ByteVector Key::publicKey() const
{
    return publicKeyFromBlob(exportKey(6));
}

ByteVector Key::exportKey(unsigned blobType) const
{
    const auto wrapper = Wrapper::instance();
    return readTwice([&](BYTE* data, DWORD* length) {
        return wrapper->CryptExportKey(handle_, 0, blobType, 0, data, length);
    });
}

RsaPublicKey Key::rsaPublicKey() const
{
    return rsaPublicKeyFromBlob(exportKey(6));
}

AlgorithmId Key::signAlgorithm() const
{
    const std::string oid = textUpToZero(param(103, 0));
    // A GOST R 34.11-94 key reports a parameter set instead of a digest: "1.2.643.2.2.30.1"
    // contains the prefix and gives GOST_R_3411_1994. Any other text is looked up as the OID of a
    // digest, from which the signature algorithm follows.
    const AlgorithmId digest = oid.find("1.2.643.2.2.30") != std::string::npos
                                   ? GOST_R_3411_1994
                                   : findDigestAlgorithmId(ObjectIdentifier(oid));
    return getSignAlgorithm(digest);
}

ByteVector Key::param(unsigned parameter, unsigned flags) const
{
    const auto wrapper = Wrapper::instance();
    return readTwice([&](BYTE* data, DWORD* length) {
        return wrapper->CryptGetKeyParam(handle_, parameter, data, length, flags);
    });
}

std::uint32_t Key::dwordParam(unsigned parameter, unsigned flags) const
{
    std::uint32_t value = 0;
    // The CSP takes the buffer size from length and may overwrite it, so it is set to 4 for the
    // fixed 32-bit value.
    DWORD length = sizeof value;
    if (!Wrapper::instance()->CryptGetProvParam(provider_.get(), parameter, reinterpret_cast<BYTE*>(&value),
                                                &length, flags))
        handleError();
    return value;
}

void Key::setParam(unsigned parameter, const ByteVector& data, unsigned flags) const
{
    if (!Wrapper::instance()->CryptSetKeyParam(handle_, parameter, data.data(), flags))
        handleError();
}

} // namespace capi
