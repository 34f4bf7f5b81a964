/*
 * Translates cipher ids and recipient data into the vendor mechanisms of the PKCS#11 module. Both
 * content operations find their mechanism code in one table, so a cipher without a row fails
 * before the module is called. The key-transport parameter is only packed here, as addresses and
 * sizes, and is passed to the module by the token class.
 */
#include "pkcs11/zuvovi/ZuvoviCipher.h"

#include "pki/x509/X509Errors.h"

#include <cstdint>

namespace zuvovi
{

namespace
{

struct CipherMechanisms {
    const AlgorithmId* cipher;
    CK_MECHANISM_TYPE encrypt;
    CK_MECHANISM_TYPE decrypt;
};

// Rows hold pointers, so the table does not depend on the ids being initialised first; the lookup
// compares the ids' values, not their addresses.
const CipherMechanisms CIPHERS[] = {
    {&GOST_28147, 0xA3A00032, 0xA3A00042},
    {&GOST_R3412_2015_M, 0xA3A00034, 0xA3A00044},
    {&GOST_R3412_2015_K, 0xA3A00038, 0xA3A00048},
};

const CipherMechanisms& mechanismsOf(const AlgorithmId& cipher)
{
    for (const CipherMechanisms& row : CIPHERS)
        if (*row.cipher == cipher)
            return row;
    throw UnsupportedAlgorithm(cipher.name());
}

std::uint64_t address(const void* pointer)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

} // namespace

const ByteVector& wrapParamSetZ()
{
    // Static because deriveParams keeps only the address of these bytes.
    static const ByteVector der{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01};
    return der;
}

DeriveParams deriveParams(EncryptionInfo& info, const ByteVector& wrapParamSet, const ByteVector& peerPublicKey)
{
    // Apart from the first field and WRAP_CRYPTOPRO, the fields are pairs of address and byte
    // length, in the order the mechanism reads them.
    return {1,
            address(peerPublicKey.data()),
            peerPublicKey.size(),
            address(info.ukm.data()),
            info.ukm.size(),
            WRAP_CRYPTOPRO,
            address(wrapParamSet.data()),
            wrapParamSet.size(),
            address(info.encryptedKey.data()),
            info.encryptedKey.size(),
            address(info.macKey.data()),
            info.macKey.size()};
}

CK_MECHANISM_TYPE encryptMechanism(const AlgorithmId& cipher)
{
    return mechanismsOf(cipher).encrypt;
}

CK_MECHANISM_TYPE decryptMechanism(const AlgorithmId& cipher)
{
    return mechanismsOf(cipher).decrypt;
}

ByteVector encrypt(const std::shared_ptr<pkcs11::Helper>& helper, CK_OBJECT_HANDLE key, const ByteVector& data,
                   ByteVector& iv, const AlgorithmId& cipher)
{
    // The module gets iv's own buffer and can overwrite it but not lengthen it, so iv must arrive
    // at full size.
    CK_MECHANISM mechanism{encryptMechanism(cipher), iv.data(), static_cast<CK_ULONG>(iv.size())};
    return helper->get()->encrypt(helper->session().second, mechanism, key, data);
}

ByteVector decrypt(const std::shared_ptr<pkcs11::Helper>& helper, CK_OBJECT_HANDLE key, const ByteVector& data,
                   ByteVector& iv, const AlgorithmId& cipher)
{
    // Only the code differs from encrypt: GOST_28147 gives 0xA3A00042 here and 0xA3A00032 there.
    CK_MECHANISM mechanism{decryptMechanism(cipher), iv.data(), static_cast<CK_ULONG>(iv.size())};
    return helper->get()->decrypt(helper->session().second, mechanism, key, data);
}

} // namespace zuvovi
