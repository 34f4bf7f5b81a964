#pragma once

#include "crypto/gost/Endian.h"
#include "pkcs11/binding/Pkcs11.h"
#include "pki/algorithms/AlgorithmId.h"

#include <string_view>

// The digest calls both PKCS#11 hash back-ends make on their session.
namespace pkcs11_digest
{

// The modules hash GOST R 34.11-94 with the CryptoPro S-boxes only: the test set gives
// FunctionNotImplemented.
void refuseTestParamSet(const AlgorithmId& algorithm, std::string_view paramSetOid);
// C_DigestInit with the algorithm's mechanism, without parameter.
void init(const Pkcs11& module, CK_SESSION_HANDLE session, const AlgorithmId& algorithm);
void update(const Pkcs11& module, CK_SESSION_HANDLE session, const ByteVector& data);
// The digest as long as the module's second answer says, reversed for Endian 1.
ByteVector doFinal(const Pkcs11& module, CK_SESSION_HANDLE session, Endian endian);

} // namespace pkcs11_digest
