/*
 * Runs a complete hash over the three virtual steps and maps a crypto type to the back-end that
 * computes it. Each call builds a new engine that has no hash started, so its user calls digest,
 * or init before update and doFinal.
 */
#include "provider/engines/DigestEngine.h"

#include "pkcs11/locations/ModuleLocations.h"
#include "pkcs11/locations/TokenSearch.h"
#include "provider/csp/DigestCryptoApi.h"
#include "provider/engines/DigestPkcs11.h"
#include "provider/engines/DigestStd.h"
#include "provider/engines/DigestZuvovi.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"
#include "provider/registry/CspPresence.h"

ByteVector DigestEngine::digest(const ByteVector& data, const AlgorithmId& algorithm, Endian endian,
                                std::string_view paramSetOid)
{
    init(algorithm, paramSetOid);
    // Without this test a back-end would be handed a zero-length buffer; doFinal alone gives the
    // hash of the empty message.
    if (!data.empty())
        update(data);
    return doFinal(endian);
}

std::shared_ptr<DigestEngine> getDigestEngine(std::string_view cryptoType)
{
    if (cryptoType == crypto_types::VUDER_ZUVOVI)
        return std::make_shared<DigestZuvovi>();
    if (cryptoType == crypto_types::RUTOKEN_2 || cryptoType == crypto_types::RUTOKEN_2100)
        return std::make_shared<DigestPkcs11>(pkcs11Rutoken(), findRutokenEcp(), pkcs11::SessionMode::NoLogin);
    if (cryptoType == crypto_types::JACARTA_2)
        return std::make_shared<DigestPkcs11>(pkcs11jcPKCS11(), findCryptoTokenEP2(), pkcs11::SessionMode::NoLogin);
    if (cryptoType == crypto_types::CRYPTO_PRO_CSP || cryptoType == crypto_types::SIGNAL_COM_CSP) {
        // The check takes the type because the engine built next serves both CSPs and is not told
        // which one was asked for.
        capi::checkCspInstalled(cryptoType);
        return std::make_shared<DigestCryptoApi>();
    }
    if (cryptoType == crypto_types::STANDART)
        return std::make_shared<DigestStd>();
    throw FunctionNotImplemented();
}
