#pragma once

// GOST R 34.10 keys through the engine: generation, the public key as the CSP describes it,
// signing and verifying a ready hash, and the PKCS#8 form a container keeps encrypted.

#include "platform/csp/core/Der.h"
#include "platform/csp/core/KeyMaterial.h"
#include "platform/csp/core/OpenSsl.h"
#include "csp/CryptoApi.h"

#include <string>

namespace csp
{

struct GostAlgorithm {
    ALG_ID keyAlgorithm;
    const char* keyOid;
    const char* digestOid;
    int nid;
    std::size_t coordinateSize;
};

const GostAlgorithm* gostAlgorithmById(ALG_ID keyAlgorithm);
const GostAlgorithm* gostAlgorithmByKeyOid(const std::string& oid);
// The key a provider type generates: 75 GOST R 34.10-2001, 80 and 81 GOST R 34.10-2012 (256, 512).
const GostAlgorithm* gostAlgorithmForProvType(DWORD provType);

struct GostPublicKey {
    const GostAlgorithm* algorithm = nullptr;
    std::string paramSet;
    std::string digestParamSet;
    der::Bytes point; // X, then Y, each least significant byte first
};

// Throws CspError(NTE_BAD_DATA) for a parameter set the algorithm cannot use.
PkeyPtr generateGostKey(const GostAlgorithm& algorithm, const std::string& paramSet);
GostPublicKey gostPublicKeyOf(EVP_PKEY* key);
// A key that can only verify; CspError(NTE_BAD_PUBLIC_KEY) for a point off the curve.
PkeyPtr gostVerificationKey(const GostPublicKey& key);

// s || r, as X.509 and CMS carry GOST signatures.
der::Bytes gostSign(EVP_PKEY* key, der::View hash);
bool gostVerify(EVP_PKEY* key, der::View hash, der::View signature);

// The private key as PKCS#8 DER, and back; CspError(NTE_BAD_DATA) for anything but a GOST key.
der::Bytes gostPrivateKeyInfo(EVP_PKEY* key);
PkeyPtr gostKeyFromPrivateKeyInfo(der::View info);

// What a context keeps of an unlocked key: the private scalar of the algorithm's size, least
// significant byte first, taken from PKCS#8 without a copy outside key material. CspError(NTE_BAD_DATA)
// for a form this CSP does not write.
KeyMaterial gostPrivateScalar(der::View privateKeyInfo, const GostAlgorithm& algorithm);
// A key that signs, for one operation: the public key with the scalar set into it. OpenSSL wipes its
// copy of the scalar when the key is freed.
PkeyPtr gostPrivateKey(const GostPublicKey& key, const KeyMaterial& scalar);

} // namespace csp
