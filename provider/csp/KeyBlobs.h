#pragma once

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "pki/asn1/ObjectIdentifier.h"
#include "pki/x509/PublicKey.h"

#include <cstdint>

// The CSP's algorithm numbers and its public-key blobs.
namespace capi
{

// UnsupportedAlgorithm outside the digest table (GOST R 34.11, SHA-1, SHA-256/384/512).
std::uint32_t getDigestAlgorithmId(const AlgorithmId& algorithm);
// UnsupportedAlgorithm outside the key table (GOST R 34.10-2001, 2012-256, 2012-512, RSA).
std::uint32_t getKeyAlgorithmId(const AlgorithmId& algorithm);
// std::invalid_argument ("CP-005022") for a provider type other than 2, 75, 77, 78, 80, 81.
AlgorithmId signAlgorithmByProvType(unsigned char providerType);

// A raw public key (X then Y, most significant byte first) as the CSP's public-key blob.
ByteVector makePublicKeyBlob(const ByteVector& publicKey, const AlgorithmId& keyAlgorithm,
                             const ObjectIdentifier& parameterSet,
                             const ObjectIdentifier& digestParameterSet);
ByteVector makeRsaPublicKeyBlob(const RsaPublicKey& key, const AlgorithmId& algorithm);

// The raw public key of a GOST blob and the key of an RSA blob; CryptoApiError ("CP-000001") for a
// blob shorter than its header, its SEQUENCE or its key announce.
ByteVector publicKeyFromBlob(const ByteVector& blob);
RsaPublicKey rsaPublicKeyFromBlob(const ByteVector& blob);

} // namespace capi
