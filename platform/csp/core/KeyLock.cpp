/*
 * Derives two keys from a password, encrypts a private key with one and authenticates the
 * container record with the other. sealPrivateKey fills the record and computes the MAC last, over
 * a record that already holds the new salt, IV and sealed key. openPrivateKey runs the same
 * derivation from the stored salt and iteration count, and decrypts only after checkedKeys has
 * found the MAC equal. Digests, cipher and HMAC all go through the GOST engine, and a failing
 * OpenSSL call ends in an exception.
 */
#include "platform/csp/core/KeyLock.h"

#include "base/text/SecureZero.h"
#include "platform/csp/core/CspError.h"
#include "platform/csp/core/OpenSsl.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

namespace csp
{

namespace
{

constexpr std::size_t SALT_SIZE = 32;
constexpr std::size_t KEY_SIZE = 32;
// A file asking for more is not one this CSP wrote.
constexpr std::uint32_t MAX_ITERATIONS = 10000000;

// Wiped on every path.
struct DerivedKeys {
    // Holds the 64 bytes of one HMAC-Streebog-512 result: bytes 0 to 31 are the cipher key, 32 to
    // 63 the MAC key. A shorter buffer would make macKey() point past its end.
    der::Bytes bytes;
    ~DerivedKeys() { qs::secureZero(&bytes); }
    const std::uint8_t* cipherKey() const { return bytes.data(); }
    const std::uint8_t* macKey() const { return bytes.data() + KEY_SIZE; }
};

der::Bytes hmac(const EVP_MD* digest, der::View key, der::View data)
{
    // Room for the longest digest, cut afterwards to the length HMAC_Final reports, such as 32
    // bytes for the 256-bit Streebog.
    der::Bytes out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    std::unique_ptr<HMAC_CTX, decltype(&HMAC_CTX_free)> context(HMAC_CTX_new(), HMAC_CTX_free);
    if (!context || HMAC_Init_ex(context.get(), key.data(), static_cast<int>(key.size()), digest, gostEngine()) != 1 ||
        HMAC_Update(context.get(), data.data(), data.size()) != 1 ||
        HMAC_Final(context.get(), out.data(), &length) != 1)
        openSslFailure(NTE_FAIL);
    out.resize(length);
    return out;
}

// PBKDF2 (RFC 8018) over HMAC-Streebog-512, written out because OpenSSL's own takes its digest from
// providers, which do not carry Streebog.
DerivedKeys deriveKeys(const Secret& password, der::View salt, std::uint32_t iterations)
{
    const EVP_MD* digest = gostDigest(NID_id_GostR3411_2012_512);
    const der::View key(reinterpret_cast<const std::uint8_t*>(password.text().data()), password.text().size());
    der::Bytes block(salt.begin(), salt.end());
    // The big-endian number of PBKDF2's first output block. One block is 64 bytes, just the two
    // 32-byte keys, so no second block is computed.
    block.insert(block.end(), {0, 0, 0, 1});
    der::Bytes u = hmac(digest, key, block);
    DerivedKeys derived;
    derived.bytes = u;
    // The first HMAC above counts as round one, so 10000 iterations run this loop 9999 times.
    for (std::uint32_t round = 1; round < iterations; ++round) {
        der::Bytes next = hmac(digest, key, u);
        // Wiped before the move, which would otherwise release the old buffer with its contents
        // intact.
        qs::secureZero(&u);
        u = std::move(next);
        for (std::size_t i = 0; i < derived.bytes.size(); ++i)
            derived.bytes[i] ^= u[i];
    }
    qs::secureZero(&u);
    return derived;
}

// Writes the transformed data to out, which has room for data.size() + CTR_SLACK bytes; the length
// written.
constexpr std::size_t CTR_SLACK = 16;
// CTR mode XORs a key stream into the data, so the same call with the encrypt flag 1 both seals
// and opens.
std::size_t kuznyechikCtr(const DerivedKeys& keys, der::View iv, der::View data, std::uint8_t* out)
{
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    int length = 0;
    int tail = 0;
    if (!context ||
        EVP_CipherInit_ex(context.get(), gostCipher(NID_kuznyechik_ctr), gostEngine(), keys.cipherKey(), iv.data(), 1) !=
            1 ||
        EVP_CipherUpdate(context.get(), out, &length, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + length, &tail) != 1)
        openSslFailure(NTE_FAIL);
    return static_cast<std::size_t>(length + tail);
}

der::Bytes recordMac(const ContainerRecord& record, const DerivedKeys& keys)
{
    return hmac(gostDigest(NID_id_GostR3411_2012_256), der::View(keys.macKey(), KEY_SIZE), authenticatedContent(record));
}

der::Bytes randomBytes(std::size_t size)
{
    der::Bytes out(size);
    if (RAND_bytes(out.data(), static_cast<int>(size)) != 1)
        openSslFailure(NTE_FAIL);
    return out;
}

// Derives the keys and returns them only if the MAC matches. A wrong password and a changed
// authenticated field look alike here: both give SCARD_W_WRONG_CHV. The sizes are compared first
// because CRYPTO_memcmp reads the same number of bytes from both sides; its running time does not
// depend on where they differ.
DerivedKeys checkedKeys(const ContainerRecord& record, const Secret& password)
{
    DerivedKeys keys = deriveKeys(password, record.salt, record.iterations);
    const der::Bytes expected = recordMac(record, keys);
    if (record.mac.size() != expected.size() || CRYPTO_memcmp(record.mac.data(), expected.data(), expected.size()) != 0)
        throw CspError(SCARD_W_WRONG_CHV);
    return keys;
}

} // namespace

void sealPrivateKey(ContainerRecord& record, der::View privateKeyInfo, const Secret& password)
{
    record.iterations = PBKDF2_ITERATIONS;
    record.salt = randomBytes(SALT_SIZE);
    record.iv = randomBytes(static_cast<std::size_t>(EVP_CIPHER_get_iv_length(gostCipher(NID_kuznyechik_ctr))));
    const DerivedKeys keys = deriveKeys(password, record.salt, record.iterations);
    record.sealedKey.resize(privateKeyInfo.size() + CTR_SLACK);
    record.sealedKey.resize(kuznyechikCtr(keys, record.iv, privateKeyInfo, record.sealedKey.data()));
    record.mac = recordMac(record, keys);
}

KeyMaterial openPrivateKey(const ContainerRecord& record, const Secret& password)
{
    if (!record.hasKey())
        throw CspError(NTE_NO_KEY);
    // Checked before any derivation, since the count comes from the record and sets how long
    // deriveKeys runs. Zero would otherwise pass for one round.
    if (record.iterations == 0 || record.iterations > MAX_ITERATIONS)
        throw CspError(NTE_BAD_DATA);
    const DerivedKeys keys = checkedKeys(record, password);
    KeyMaterial info(record.sealedKey.size() + CTR_SLACK);
    info.shrink(kuznyechikCtr(keys, record.iv, record.sealedKey, info.data()));
    return info;
}

} // namespace csp
