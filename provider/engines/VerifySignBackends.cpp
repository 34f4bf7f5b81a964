/*
 * Supplies three back-ends with the GOST and RSA primitives that VerifySignEngine calls once it
 * has prepared signature and key. The software one hashes the data itself and passes the hash to
 * the shared StandartCrypto. The CSP and device ones hand the data on unhashed, so their digest
 * engine serves the content and certificate digests of the base class instead.
 */
#include "provider/engines/VerifySignBackends.h"

#include "devices/hardware/HardwareDevice.h"
#include "provider/csp/Verification.h"
#include "provider/engines/DigestEngine.h"
#include "provider/engines/StandartCrypto.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"

#include <utility>

VerifySignStd::VerifySignStd() : VerifySignEngine(getDigestEngine(crypto_types::STANDART)) {}

bool VerifySignStd::verifyGostSign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                                   const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian)
{
    // ENDIAN_1 holds in both modes because StandartCrypto takes the hash big-endian; the endian
    // flag selects only the hash parameter set.
    const ByteVector hash = digest(data, getDigestAlgorithm(algorithm), ENDIAN_1, gost3411::paramSet(endian));
    return StandartCrypto::instance()->verifySign(hash, signature, publicKey, algorithm, paramSetOid);
}

VerifySignCryptoApi::VerifySignCryptoApi(std::shared_ptr<DigestEngine> digestEngine)
    : VerifySignEngine(std::move(digestEngine))
{
}

bool VerifySignCryptoApi::verifyGostSign(const ByteVector& data, const ByteVector& signature,
                                         const ByteVector& publicKey, const AlgorithmId& algorithm,
                                         std::string_view paramSetOid, bool endian)
{
    // capi::verifySign has no parameter for the mode, so the request is refused here instead of
    // being checked as an ordinary signature.
    if (endian && isGost2001(algorithm))
        throw FunctionNotImplemented();
    return capi::verifySign(data, publicKey, algorithm, paramSetOid, signature);
}

bool VerifySignCryptoApi::verifyRsaSign(const ByteVector& data, const ByteVector& signature, const RsaPublicKey& key,
                                        const AlgorithmId& digestAlgorithm)
{
    return capi::verifyRsaSign(data, signature, key, digestAlgorithm);
}

// Shared ownership keeps the device object alive for as long as this engine exists.
VerifySignHwDevice::VerifySignHwDevice(std::shared_ptr<DigestEngine> digestEngine,
                                       std::shared_ptr<HardwareDevice> device)
    : VerifySignEngine(std::move(digestEngine)), device_(std::move(device))
{
}

bool VerifySignHwDevice::verifyGostSign(const ByteVector& data, const ByteVector& signature,
                                        const ByteVector& publicKey, const AlgorithmId& algorithm,
                                        std::string_view paramSetOid, bool endian)
{
    // The device receives the flag along with the data, since no hash is computed on this side.
    return device_->verifySign(data, signature, publicKey, algorithm, paramSetOid, endian);
}

bool VerifySignHwDevice::verifyRsaSign(const ByteVector& data, const ByteVector& signature, const RsaPublicKey& key,
                                       const AlgorithmId& digestAlgorithm)
{
    return device_->verifyRsaSign(data, signature, key, digestAlgorithm);
}
