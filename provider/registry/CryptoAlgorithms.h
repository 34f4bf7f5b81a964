#pragma once

#include "pki/algorithms/AlgorithmId.h"

#include <string>
#include <string_view>
#include <utility>

// Which digest algorithms and which pairs of signature algorithm and GOST R 34.10 parameter set a crypto
// type supports. Algorithms compare by their DER encodings, parameter sets byte for byte (RSA pairs hold
// the empty parameter-set text).
namespace crypto
{

// UnsupportedCryptoType for a type without a digest list.
bool isDigestAlgorithmSupported(std::string_view cryptoType, const AlgorithmId& digest);
// UnsupportedCryptoType for a type without a signature list.
bool isSignAlgorithmSupported(std::string_view cryptoType, const std::pair<AlgorithmId, std::string>& signature);

} // namespace crypto
