/*
 * Does the host's share of the cryptography with OpenSSL: digests, GOST 28147-89 encryption and
 * key wrapping, RSA signature checks, random bytes and wiping. GOST algorithms come from the
 * engine that gostEngine loads once, and without it they fail while SHA and RSA go on working.
 * Wrapping combines blockCipher for the key with wrapMac for the check value, and both directions
 * share these helpers. Failures come back as an empty optional, false or empty bytes. The define
 * has to stand before the OpenSSL headers to take effect.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/rutoken/SoftCrypto.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>

namespace rtstandin
{

namespace
{

constexpr CK_MECHANISM_TYPE GOSTR3411_12_256 = 0xD4321012;
constexpr CK_MECHANISM_TYPE GOSTR3411_12_512 = 0xD4321013;
constexpr std::size_t BLOCK = 8;
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t MAC_BYTES = 4;

// The outcome of the first call is kept, a failure included, so a missing engine is not looked for
// again. The references obtained are held for the life of the process.
ENGINE* gostEngine()
{
    static ENGINE* engine = [] {
        ENGINE* e = ENGINE_by_id("gost");
        if (e != nullptr && !ENGINE_init(e)) {
            ENGINE_free(e);
            e = nullptr;
        }
        return e;
    }();
    return engine;
}

// Null means unknown or unavailable: digestSupported turns it into false and digest into an empty
// optional.
const EVP_MD* digestOf(CK_MECHANISM_TYPE mechanism)
{
    switch (mechanism) {
    case CKM_SHA_1: return EVP_sha1();
    case CKM_SHA224: return EVP_sha224();
    case CKM_SHA256: return EVP_sha256();
    case CKM_SHA384: return EVP_sha384();
    case CKM_SHA512: return EVP_sha512();
    case CKM_GOSTR3411: return gostEngine() ? ENGINE_get_digest(gostEngine(), NID_id_GostR3411_94) : nullptr;
    case GOSTR3411_12_256:
        return gostEngine() ? ENGINE_get_digest(gostEngine(), NID_id_GostR3411_2012_256) : nullptr;
    case GOSTR3411_12_512:
        return gostEngine() ? ENGINE_get_digest(gostEngine(), NID_id_GostR3411_2012_512) : nullptr;
    default: return nullptr;
    }
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Checks the key and IV sizes first, because OpenSSL receives bare pointers and reads as many
// bytes as the cipher needs.
std::optional<Bytes> runCipher(int nid, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt)
{
    if (gostEngine() == nullptr || key.size() != KEY_BYTES || iv.size() != BLOCK)
        return std::nullopt;
    const EVP_CIPHER* cipher = ENGINE_get_cipher(gostEngine(), nid);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> context(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || !context ||
        EVP_CipherInit_ex(context.get(), cipher, gostEngine(), key.data(), iv.data(), encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // Without padding the output is as long as the input, which the 32-byte wrapped key relies on.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    Bytes out(data.size() + BLOCK);
    int length = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), out.data(), &length, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out.data() + length, &last) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(length + last));
    return out;
}

// One block at a time with a zero IV: the plain block cipher.
std::optional<Bytes> blockCipher(const Bytes& key, const Bytes& data, bool encrypt)
{
    Bytes out;
    for (std::size_t at = 0; at < data.size(); at += BLOCK) {
        // With a zero IV the CBC step XORs nothing, and a fresh context per block prevents
        // chaining. The copied range needs data in multiples of 8 bytes; wrapKey and unwrapKey
        // pass 32, which makes four blocks.
        const auto block = runCipher(NID_gost89_cbc, key, Bytes(BLOCK, 0),
                                     Bytes(data.begin() + static_cast<long>(at),
                                           data.begin() + static_cast<long>(at + BLOCK)),
                                     encrypt);
        if (!block)
            return std::nullopt;
        out.insert(out.end(), block->begin(), block->end());
    }
    return out;
}

// The MAC is the first 4 bytes of the 256-bit GOST R 34.11-2012 hash over key, kek and ukm, in
// that order. The UKM is only hashed, so its length is not restricted here.
std::optional<Bytes> wrapMac(const Bytes& kek, const Bytes& ukm, const Bytes& key)
{
    Bytes input = key;
    input.insert(input.end(), kek.begin(), kek.end());
    input.insert(input.end(), ukm.begin(), ukm.end());
    auto mac = digest(GOSTR3411_12_256, input);
    // The joined input holds copies of both keys.
    wipe(input);
    if (!mac)
        return std::nullopt;
    mac->resize(MAC_BYTES);
    return mac;
}

} // namespace

bool digestSupported(CK_MECHANISM_TYPE mechanism)
{
    return digestOf(mechanism) != nullptr;
}

std::optional<Bytes> digest(CK_MECHANISM_TYPE mechanism, const Bytes& data)
{
    const EVP_MD* md = digestOf(mechanism);
    if (md == nullptr)
        return std::nullopt;
    // Sized for the largest digest, then cut to the length OpenSSL reports.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1)
        return std::nullopt;
    out.resize(length);
    return out;
}

std::optional<Bytes> gost89Cfb(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt)
{
    return runCipher(NID_id_Gost28147_89, key, iv, data, encrypt);
}

std::optional<Bytes> wrapKey(const Bytes& kek, const Bytes& ukm, const Bytes& key)
{
    if (key.size() != KEY_BYTES)
        return std::nullopt;
    auto wrapped = blockCipher(kek, key, true);
    const auto mac = wrapMac(kek, ukm, key);
    if (!wrapped || !mac)
        return std::nullopt;
    wrapped->insert(wrapped->end(), mac->begin(), mac->end());
    return wrapped;
}

// Decrypts first, since the MAC covers the plain key, then recomputes the MAC and releases the key
// only on a match.
std::optional<Bytes> unwrapKey(const Bytes& kek, const Bytes& ukm, const Bytes& wrapped)
{
    if (wrapped.size() != KEY_BYTES + MAC_BYTES)
        return std::nullopt;
    auto key = blockCipher(kek, Bytes(wrapped.begin(), wrapped.begin() + KEY_BYTES), false);
    if (!key)
        return std::nullopt;
    const auto mac = wrapMac(kek, ukm, *key);
    // CRYPTO_memcmp takes the same time wherever the bytes differ. The rejected key is wiped
    // before returning.
    if (!mac || CRYPTO_memcmp(mac->data(), wrapped.data() + KEY_BYTES, MAC_BYTES) != 0) {
        wipe(*key);
        return std::nullopt;
    }
    return key;
}

// The length alone picks the prefix, as callers do not name the hash: 32 bytes get the 19-byte
// SHA-256 prefix and become 51. A ready DigestInfo of 51 bytes matches no case and passes
// unchanged.
Bytes withDigestInfo(const Bytes& hash)
{
    // The DER prefix of a DigestInfo for each SHA length (RFC 8017, section 9.2, note 1).
    static const Bytes sha1{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    static const Bytes sha224{0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                              0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c};
    static const Bytes sha256{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                              0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    static const Bytes sha384{0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                              0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
    static const Bytes sha512{0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                              0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    const Bytes* prefix = nullptr;
    switch (hash.size()) {
    case 20: prefix = &sha1; break;
    case 28: prefix = &sha224; break;
    case 32: prefix = &sha256; break;
    case 48: prefix = &sha384; break;
    case 64: prefix = &sha512; break;
    default: return hash;
    }
    Bytes block = *prefix;
    block.insert(block.end(), hash.begin(), hash.end());
    return block;
}

// Recovers the block from the signature with the public key and compares it whole, so the caller
// must pass the DigestInfo block and not the bare hash.
bool rsaVerify(const Bytes& modulus, const Bytes& exponent, const Bytes& block, const Bytes& signature)
{
    RSA* rsa = RSA_new();
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    // RSA_set0_key takes ownership of n and e only when it succeeds, so the failure path frees
    // them separately. The free functions accept null.
    if (rsa == nullptr || n == nullptr || e == nullptr || RSA_set0_key(rsa, n, e, nullptr) != 1) {
        BN_free(n);
        BN_free(e);
        RSA_free(rsa);
        return false;
    }
    Bytes recovered(static_cast<std::size_t>(RSA_size(rsa)));
    const int length = RSA_public_decrypt(static_cast<int>(signature.size()), signature.data(), recovered.data(), rsa,
                                          RSA_PKCS1_PADDING);
    RSA_free(rsa);
    // A negative length means the padding or size was wrong; it is tested before the cast, which
    // would turn it into a huge number.
    return length >= 0 && static_cast<std::size_t>(length) == block.size() &&
           CRYPTO_memcmp(recovered.data(), block.data(), block.size()) == 0;
}

// Empty when the generator fails, so a caller can tell by the size.
Bytes randomBytes(std::size_t n)
{
    Bytes out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        out.clear();
    return out;
}

// OPENSSL_cleanse is not optimized away as a plain fill may be. The size stays the same, so
// callers that want an empty vector clear it afterwards.
void wipe(Bytes& bytes)
{
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

} // namespace rtstandin
