#pragma once

#include "pkcs11/helper/Helper.h"
#include "pki/cms/Pkcs7Enveloped.h"

#include <array>
#include <cstdint>
#include <memory>

// The key transport and content cipher of the system's own module, as its vendor mechanisms take them.
namespace zuvovi
{

constexpr CK_MECHANISM_TYPE KEY_TRANSPORT_SEND = 0xA3A00051;
constexpr CK_MECHANISM_TYPE KEY_TRANSPORT_RECEIVE = 0xA3A00052;
// Key agreement of GOST R 34.10-2012 keys, and its CryptoPro key diversification by the UKM.
constexpr CK_MECHANISM_TYPE KEY_AGREEMENT = 0xD4321007;
constexpr CK_ULONG KDF_CRYPTOPRO_DIVERSIFY = 0xD4321025;
// The key transport's wrap method of the CryptoPro key wrap.
constexpr std::uint64_t WRAP_CRYPTOPRO = 1;
// The key-meshing flag the module reads from a content key's template.
constexpr CK_ATTRIBUTE_TYPE KEY_MESHING = 0x302;

// The DER of the GOST 28147-89 parameter set Z, under which content keys are wrapped.
const ByteVector& wrapParamSetZ();

// The parameter of the key-transport mechanisms: twelve 64-bit fields (host order) that point into
// the caller's EncryptionInfo, which must keep its buffers' sizes and addresses while the module runs.
using DeriveParams = std::array<std::uint64_t, 12>;
DeriveParams deriveParams(EncryptionInfo& info, const ByteVector& wrapParamSet, const ByteVector& peerPublicKey);

// The content mechanisms of a cipher; UnsupportedAlgorithm with its name for any other.
CK_MECHANISM_TYPE encryptMechanism(const AlgorithmId& cipher);
CK_MECHANISM_TYPE decryptMechanism(const AlgorithmId& cipher);

// Content encryption with the IV as mechanism parameter: what the module leaves there (the IV it drew
// for the encrypting mechanisms) stays in iv.
ByteVector encrypt(const std::shared_ptr<pkcs11::Helper>& helper, CK_OBJECT_HANDLE key, const ByteVector& data,
                   ByteVector& iv, const AlgorithmId& cipher);
ByteVector decrypt(const std::shared_ptr<pkcs11::Helper>& helper, CK_OBJECT_HANDLE key, const ByteVector& data,
                   ByteVector& iv, const AlgorithmId& cipher);

} // namespace zuvovi
