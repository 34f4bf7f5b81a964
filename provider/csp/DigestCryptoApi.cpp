/*
 * Computes digests with a CSP hash object that init creates and update and doFinal use. init picks
 * the provider type, opens a context of that type and makes the hash in it; the object keeps both
 * until the next init or its destruction. Reading the value closes a CSP hash to more data, so
 * each new message needs its own init.
 */
#include "provider/csp/DigestCryptoApi.h"

#include "pki/x509/X509Errors.h"
#include "provider/csp/Hash.h"
#include "provider/csp/Provider.h"
#include "provider/errors/ProviderErrors.h"

DigestCryptoApi::DigestCryptoApi() = default;

DigestCryptoApi::~DigestCryptoApi()
{
    hash_.reset();
    provider_.reset();
}

unsigned char DigestCryptoApi::providerTypeByAlgorithm(const AlgorithmId& algorithm) const
{
    if (isGost2001(algorithm))
        return 75;
    if (isGost2012_256(algorithm))
        return 80;
    if (isGost2012_512(algorithm))
        return 81;
    if (algorithm.isSha())
        return 80;
    throw UnsupportedAlgorithm(algorithm.name());
}

// An unsupported algorithm raises before anything changes. After that the old hash goes first, so
// a failure to build the new pair leaves hash_ empty and update raises
// DigestContextNotInitialized.
void DigestCryptoApi::init(const AlgorithmId& algorithm, std::string_view paramSetOid)
{
    const unsigned char type = providerTypeByAlgorithm(algorithm);
    hash_.reset();
    auto provider = std::make_shared<capi::Provider>("", type, 0xF0000000u);
    auto hash = std::make_shared<capi::Hash>(provider->get(), algorithm);
    if (paramSetOid != gost3411::CRYPTOPRO_PARAM_SET.toString() && algorithm == GOST_R_3411_1994) {
        const std::string test = gost3411::TEST_PARAM_SET.toString();
        ByteVector text(test.begin(), test.end());
        // setParam hands the CSP a pointer without a length, so the zero byte marks the end of the
        // text.
        text.push_back(0);
        hash->setParam(10, text, 0);
    }
    // The old context can be released here because its hash was already dropped above.
    provider_ = std::move(provider);
    hash_ = std::move(hash);
}

void DigestCryptoApi::update(const ByteVector& data)
{
    if (!hash_)
        throw DigestContextNotInitialized();
    hash_->update(data);
}

ByteVector DigestCryptoApi::doFinal(Endian endian)
{
    if (!hash_)
        throw DigestContextNotInitialized();
    return hash_->doFinal(endian);
}
