#pragma once

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "pki/x509/PublicKey.h"

#include <string_view>

// Signature checks in a throw-away verification context of the CSP: false for a signature the CSP
// rejects as wrong, an exception for every other failure.
namespace capi
{

// The signature as X.509 carries it; PublicKeyEmpty without a key, runtime_error ("CP-008060") for
// empty data or signature.
bool verifySign(const ByteVector& data, const ByteVector& publicKey, const AlgorithmId& signAlgorithm,
                std::string_view paramSetOid, const ByteVector& signature);
bool verifyRsaSign(const ByteVector& data, const ByteVector& signature, const RsaPublicKey& key,
                   const AlgorithmId& digestAlgorithm);

} // namespace capi
