/*
 * Checks a signature by importing the public key as a blob into a fresh CSP context, hashing the
 * data there and asking the CSP to compare. The two public functions differ in provider type, blob
 * format and signature byte order, then share verifyWithBlob.
 */
#include "provider/csp/Verification.h"

#include "provider/csp/CapiErrors.h"
#include "provider/csp/Hash.h"
#include "provider/csp/Key.h"
#include "provider/csp/KeyBlobs.h"
#include "provider/errors/CpTexts.h"

#include <stdexcept>

namespace capi
{

namespace
{

bool verifyWithBlob(PROV_TYPE providerType, const ByteVector& blob, const ByteVector& signature,
                    const AlgorithmId& digest, const ByteVector& data)
{
    if (data.empty() || signature.empty())
        throw std::runtime_error(cp::localization().message("CP-008060"));
    // The context is declared first and so destroyed last, after the key and the hash made in it.
    const Provider context("", providerType, 0xF0000000u);
    const Key key(context.get(), blob);
    const Hash hash(context.get(), digest);
    hash.update(data);
    if (Wrapper::instance()->CryptVerifySignatureA(
            hash.get(), signature.data(), static_cast<DWORD>(signature.size()), key.get(), nullptr, 0))
        return true;
    try {
        // handleError does not return: WrongSign becomes false, and every other exception passes
        // through to the caller.
        handleError();
    } catch (const WrongSign&) {
        return false;
    }
}

} // namespace

bool verifySign(const ByteVector& data, const ByteVector& publicKey, const AlgorithmId& signAlgorithm,
                std::string_view paramSetOid, const ByteVector& signature)
{
    if (publicKey.empty())
        throw PublicKeyEmpty();
    const ByteVector blob = makePublicKeyBlob(publicKey, signAlgorithm, ObjectIdentifier(paramSetOid),
                                              ObjectIdentifier(getDigestAlgorithmParams(signAlgorithm)));
    // The signature is passed through reverseHalves here, whereas the RSA path hands it over as
    // given.
    return verifyWithBlob(75, blob, reverseHalves(signature), getDigestAlgorithm(signAlgorithm), data);
}

bool verifyRsaSign(const ByteVector& data, const ByteVector& signature, const RsaPublicKey& key,
                   const AlgorithmId& digestAlgorithm)
{
    if (key.empty())
        throw PublicKeyEmpty();
    return verifyWithBlob(24, makeRsaPublicKeyBlob(key, RSA_ENCRYPTION), signature, digestAlgorithm, data);
}

} // namespace capi
