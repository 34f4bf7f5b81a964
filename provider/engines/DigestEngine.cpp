#include "provider/engines/DigestEngine.h"

#include "provider/csp/DigestCryptoApi.h"
#include "provider/engines/DigestStd.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"
#include "provider/registry/CspPresence.h"

ByteVector DigestEngine::digest(const ByteVector& data, const AlgorithmId& algorithm, Endian endian,
                                std::string_view paramSetOid)
{
    init(algorithm, paramSetOid);
    if (!data.empty())
        update(data);
    return doFinal(endian);
}

std::shared_ptr<DigestEngine> getDigestEngine(std::string_view cryptoType)
{
    // The token modules' digests come with their PKCS#11 helpers; until then those types have none.
    if (cryptoType == crypto_types::VUDER_ZUVOVI || cryptoType == crypto_types::RUTOKEN_2 ||
        cryptoType == crypto_types::RUTOKEN_2100 || cryptoType == crypto_types::JACARTA_2)
        throw FunctionNotImplemented();
    if (cryptoType == crypto_types::CRYPTO_PRO_CSP || cryptoType == crypto_types::SIGNAL_COM_CSP) {
        capi::checkCspInstalled(cryptoType);
        return std::make_shared<DigestCryptoApi>();
    }
    if (cryptoType == crypto_types::STANDART)
        return std::make_shared<DigestStd>();
    throw FunctionNotImplemented();
}
