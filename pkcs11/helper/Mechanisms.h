#pragma once

#include "pkcs11/binding/Pkcs11Types.h"
#include "pki/algorithms/AlgorithmId.h"

#include <cstdint>
#include <string>

// Vendor values of the GOST modules the system loads, beside the standard ones of the PKCS#11 header.
namespace pkcs11
{

constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_512_KEY_PAIR_GEN = 0xD4321005;
constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_512 = 0xD4321006;
constexpr CK_MECHANISM_TYPE CKM_GOSTR3411_12_256 = 0xD4321012;
constexpr CK_MECHANISM_TYPE CKM_GOSTR3411_12_512 = 0xD4321013;
constexpr CK_KEY_TYPE CKK_GOSTR3410_512 = 0xD4321003;
constexpr CK_KEY_TYPE CKK_KUZNYECHIK = 0xD4321004;
constexpr CK_KEY_TYPE CKK_MAGMA = 0xA3A00013;
// Marks the system's meta objects (set to FALSE) beside CKA_APPLICATION.
constexpr CK_ATTRIBUTE_TYPE CKA_META_MARK = 0x80000000;
// Return values of the own module's chain verification.
constexpr CK_RV CKR_CERT_UNDECODABLE = 0xA3A00002;
constexpr CK_RV CKR_CERT_VALIDITY = 0xA3A00003;
constexpr CK_RV CKR_CERT_SIGNATURE = 0xA3A00004;
constexpr CK_RV CKR_CRL_UNDECODABLE = 0xA3A00005;
constexpr CK_RV CKR_CERT_REVOKED = 0xA3A00006;
constexpr CK_RV CKR_CERT_NO_ISSUER = 0xA3A00007;

// A one-byte key id as the key's label: lower-case hexadecimal without a leading zero digit ("" for 0).
std::string keyLabel(std::uint8_t id);
// The hash mechanism of a digest algorithm; UnsupportedAlgorithm with its name for any other.
CK_MECHANISM_TYPE digestAlgorithm(const AlgorithmId& algorithm);

} // namespace pkcs11
