// HMAC and the MAC object.
// Vectors: RFC 2202 (HMAC-MD5, HMAC-SHA-1), RFC 4231 (HMAC-SHA-224..512), RFC 7836 section 4.1
// (HMAC with GOST R 34.11-2012), GOST R 34.13-2015 appendix A.1 (CMAC); cross-checks with openssl
// (and the GOST engine) on random data.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "../../cipher/tests/test_util.h"
#include "modcrypto/cipher.h"
#include "modcrypto/keylist.h"
#include "modcrypto/mac.h"

using namespace cipher_test;

namespace {

Bytes text(const char *s)
{
    return Bytes(reinterpret_cast<const uint8_t *>(s), reinterpret_cast<const uint8_t *>(s) + strlen(s));
}

Bytes hmac(int number, const Bytes &key, const Bytes &data)
{
    Bytes out(64);
    uint32_t len = 0;
    hmac_func(number, data.data(), static_cast<uint32_t>(data.size()), key.data(), static_cast<uint32_t>(key.size()),
              out.data(), &len);
    out.resize(len);
    return out;
}

TEST(Hmac, PublishedVectors)
{
    const Bytes hi = text("Hi There"), jefe = text("Jefe"), what = text("what do ya want for nothing?");
    const Bytes big = text("Test Using Larger Than Block-Size Key - Hash Key First");
    const struct {
        const char *source;
        int number;
        Bytes key, data;
        const char *mac;
    } cases[] = {
        {"RFC 2202 MD5 1", HMAC_MD5, Bytes(16, 0x0b), hi, "9294727a3638bb1c13f48ef8158bfc9d"},
        {"RFC 2202 MD5 2", HMAC_MD5, jefe, what, "750c783e6ab0b503eaa86e310a5db738"},
        {"RFC 2202 MD5 6", HMAC_MD5, Bytes(80, 0xaa), big, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"RFC 2202 SHA-1 1", HMAC_SHA1, Bytes(20, 0x0b), hi, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"RFC 2202 SHA-1 3", HMAC_SHA1, Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"RFC 2202 SHA-1 6", HMAC_SHA1, Bytes(80, 0xaa), big, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"RFC 4231 1 SHA-224", HMAC_SHA224, Bytes(20, 0x0b), hi, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {"RFC 4231 2 SHA-256", HMAC_SHA256, jefe, what, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RFC 4231 1 SHA-384", HMAC_SHA384, Bytes(20, 0x0b), hi,
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {"RFC 4231 6 SHA-512", HMAC_SHA512, Bytes(131, 0xaa), big,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {"RFC 7836 4.1.1", HMAC_GOST3411_2012_256, hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
         hex("0126bdb87800af214341456563780100"), "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9"},
        {"RFC 7836 4.1.2", HMAC_GOST3411_2012_512, hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
         hex("0126bdb87800af214341456563780100"),
         "a59bab22ecae19c65fbde6e5f4e9f5d8549d31f037f9df9b905500e171923a77"
         "3d5f1530f2ed7e964cb2eedc29e9ad2f3afe93b2814f79f5000ffc0366c251e6"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(to_hex(hmac(c.number, c.key, c.data)), c.mac) << c.source;
}

TEST(Hmac, CrossCheckWithOpenssl)
{
    const struct {
        int number;
        const char *digest;
    } hashes[] = {{HMAC_MD5, "md5"},           {HMAC_SHA1, "sha1"},          {HMAC_SHA224, "sha224"},
                  {HMAC_SHA256, "sha256"},     {HMAC_SHA384, "sha384"},      {HMAC_SHA512, "sha512"},
                  {HMAC_GOST3411_94, "md_gost94"}, {HMAC_GOST3411_2012_256, "md_gost12_256"},
                  {HMAC_GOST3411_2012_512, "md_gost12_512"}};
    const Bytes data = random_bytes(1000, 1);
    for (const auto &h : hashes) {
        for (size_t key_len : {5u, 32u, 64u, 200u}) {
            const Bytes key = random_bytes(key_len, static_cast<uint32_t>(key_len));
            const Bytes expected = openssl(std::string("dgst -") + h.digest + " -mac HMAC -macopt hexkey:" + to_hex(key) +
                                               " -binary -out {out} {in}",
                                           data);
            EXPECT_EQ(to_hex(hmac(h.number, key, data)), to_hex(expected)) << h.digest << " key " << key_len;
        }
    }
}

TEST(Hmac, FamilyRules)
{
    h_mac_ctx *ctx = h_mac_alloc();
    const Bytes key(10, 1);
    EXPECT_EQ(h_mac_update(ctx, key.data(), 10), CR_ERR_BAD_OBJECT); // not initialised
    EXPECT_EQ(h_mac_init(ctx, 11, key.data(), 10, nullptr), CR_ERR_ALGORITHM);
    ASSERT_EQ(h_mac_init(ctx, HMAC_SHA256, key.data(), 10, nullptr), 0);
    uint32_t n = 0;
    h_mac_len(ctx, &n);
    EXPECT_EQ(n, 32u);
    // Split updates equal one update; init again starts a new value.
    const Bytes data = random_bytes(150, 2);
    ASSERT_EQ(h_mac_update(ctx, data.data(), 70), 0);
    ASSERT_EQ(h_mac_update(ctx, data.data() + 70, 80), 0);
    Bytes out(32);
    ASSERT_EQ(h_mac_dofinal(ctx, out.data()), 0);
    EXPECT_EQ(out, hmac(HMAC_SHA256, key, data));
    h_mac_free(ctx);
    h_mac_free(nullptr);
}

// ---- MAC object ----

int32_t import_key(const Bytes &value, uint8_t type)
{
    int32_t id = 0;
    EXPECT_EQ(import_plain(value.data(), static_cast<int32_t>(value.size()), type, 0, &id), 0);
    return id;
}

struct Mac {
    cr_handle_t *h = mac_alloc();
    ~Mac() { mac_free(h); }
};

Bytes object_mac(int algorithm, int parameter, int32_t key, const Bytes &data)
{
    Mac m;
    EXPECT_EQ(mac_init(m.h, algorithm, parameter, key), 0);
    uint32_t processed = static_cast<uint32_t>(data.size());
    EXPECT_EQ(mac_update(m.h, data.data(), static_cast<uint32_t>(data.size()), &processed), 0);
    Bytes out(64);
    uint32_t len = 64;
    EXPECT_EQ(mac_dofinal(m.h, out.data(), &len), 0);
    out.resize(len);
    return out;
}

TEST(MacObject, HmacSha256KeysAroundTheBlockSize)
{
    // RFC 4231 test cases 1, 2 and 6, and a key of exactly one block checked against openssl.
    const Bytes block_key = random_bytes(64, 3), data = text("Test With Truncation");
    const struct {
        Bytes key, data;
        std::string mac;
    } cases[] = {
        {Bytes(20, 0x0b), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {text("Jefe"), text("what do ya want for nothing?"), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {block_key, data,
         to_hex(openssl("dgst -sha256 -mac HMAC -macopt hexkey:" + to_hex(block_key) + " -binary -out {out} {in}", data))},
    };
    for (const auto &c : cases)
        EXPECT_EQ(to_hex(object_mac(CR_ALG_SHA256, 0, import_key(c.key, CR_KEY_GENERIC), c.data)), c.mac);
}

TEST(MacObject, GostMacsThroughTheObject)
{
    const Bytes kuz_key = hex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");
    const Bytes kuz_plain = hex(
        "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a"
        "112233445566778899aabbcceeff0a002233445566778899aabbcceeff0a0011");
    EXPECT_EQ(to_hex(object_mac(CR_ALG_GOST3412_128, 0, import_key(kuz_key, CR_KEY_GOST3412_128), kuz_plain)),
              "336f4d296059fbe3");
    const Bytes magma_key = hex("ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const Bytes magma_plain = hex("92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41");
    EXPECT_EQ(to_hex(object_mac(CR_ALG_GOST3412_64, 0, import_key(magma_key, CR_KEY_GOST3412_64), magma_plain)),
              "154e7210");
    // GOST 28147-89 MAC with the CryptoPro-A set against the engine's gost-mac.
    const Bytes key = random_bytes(32, 4), data = random_bytes(100, 5);
    const Bytes expected = openssl("dgst -mac gost-mac -macopt hexkey:" + to_hex(key) + " -binary -out {out} {in}", data);
    EXPECT_EQ(to_hex(object_mac(CR_ALG_GOST28147, CR_PARAM_SBOX_CRYPTOPRO_A, import_key(key, CR_KEY_GOST28147), data)),
              to_hex(expected));
    // HMAC with GOST R 34.11-2012-256 (parameter 38) over the RFC 7836 example.
    EXPECT_EQ(to_hex(object_mac(CR_ALG_GOST3411_2012, CR_PARAM_STREEBOG_256,
                                import_key(hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), CR_KEY_GENERIC),
                                hex("0126bdb87800af214341456563780100"))),
              "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9");
}

TEST(MacObject, InitAndOutputRules)
{
    const int32_t g89 = import_key(random_bytes(32, 6), CR_KEY_GOST28147);
    const struct {
        int algorithm, parameter;
        int32_t key;
        int expected;
    } cases[] = {
        {CR_ALG_SHA3, 0, g89, CR_ERR_ALGORITHM},  {CR_ALG_AES128, 0, g89, CR_ERR_ALGORITHM},
        {CR_ALG_GOST28147, 9, g89, CR_ERR_PARAM}, {CR_ALG_GOST3411_94, 0, g89, CR_ERR_PARAM},
        {CR_ALG_GOST3411_2012, 40, g89, CR_ERR_PARAM}, {CR_ALG_GOST3412_128, 0, g89, CR_ERR_KEY_TYPE},
        {CR_ALG_GOST28147, 1, g89, CR_OK},        {CR_ALG_MD2, 0, g89, CR_OK},
    };
    for (const auto &c : cases) {
        Mac m;
        EXPECT_EQ(mac_init(m.h, c.algorithm, c.parameter, c.key), c.expected) << c.algorithm;
    }
    Mac m;
    ASSERT_EQ(mac_init(m.h, CR_ALG_GOST28147, 1, g89), 0);
    uint8_t out[8];
    uint32_t len = 3;
    EXPECT_EQ(mac_dofinal(m.h, out, &len), CR_ERR_BUFFER_SMALL);
    EXPECT_EQ(len, 4u);
    len = 4;
    EXPECT_EQ(mac_dofinal(m.h, out, &len), 0);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(mac_init(nullptr, CR_ALG_SHA1, 0, g89), CR_ERR_BAD_OBJECT);
    EXPECT_EQ(clear_secret(g89), CR_ERR_KEY_IN_USE);
}

uint64_t processed_of(int32_t id, uint8_t *meshing = nullptr)
{
    uint64_t processed = 0;
    EXPECT_EQ(klist_get_node(id, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, &processed, nullptr, meshing), 0);
    return processed;
}

TEST(MacObject, UsageLimitRefusesTheCrossingUpdateWhole)
{
    const struct {
        int algorithm, parameter;
        uint8_t key_type;
        uint64_t limit;
    } rows[] = {{CR_ALG_GOST28147, 1, CR_KEY_GOST28147, CIPHER_LIMIT_64},
                {CR_ALG_GOST3412_64, 0, CR_KEY_GOST3412_64, CIPHER_LIMIT_64},
                {CR_ALG_GOST3412_128, 0, CR_KEY_GOST3412_128, CIPHER_LIMIT_128}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.algorithm);
        const int32_t id = import_key(random_bytes(32, 7), r.key_type);
        for (uint64_t n = r.limit - 40; n > 0;) {
            uint32_t step = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
            ASSERT_EQ(klist_update_node(id, nullptr, 0, nullptr, 0, step, 0, 0), 0);
            n -= step;
        }
        Mac m;
        ASSERT_EQ(mac_init(m.h, r.algorithm, r.parameter, id), 0);
        uint8_t data[64] = {0};
        uint32_t processed = 24;
        EXPECT_EQ(mac_update(m.h, data, 24, &processed), 0); // 16 bytes left
        EXPECT_EQ(processed, 24u);
        processed = 24;
        EXPECT_EQ(mac_update(m.h, data, 24, &processed), CR_ERR_KEY_LIMIT);
        EXPECT_EQ(processed, 0u);
        EXPECT_EQ(processed_of(id), r.limit - 16); // the refused bytes are not counted
        uint8_t out[8];
        uint32_t len = 8;
        EXPECT_EQ(mac_dofinal(m.h, out, &len), CR_ERR_KEY_LIMIT); // no value over a prefix
        // A new message may use the rest of the key exactly.
        ASSERT_EQ(mac_init(m.h, r.algorithm, r.parameter, id), 0);
        EXPECT_EQ(mac_update(m.h, data, 16, nullptr), 0);
        EXPECT_EQ(mac_dofinal(m.h, out, &len), 0);
        EXPECT_EQ(processed_of(id), r.limit);
        EXPECT_EQ(mac_update(m.h, data, 1, nullptr), CR_ERR_KEY_LIMIT);
    }
}

// MAC objects on one key in several threads: each update is checked and counted in one step, so
// together they never MAC more than the key has left.
TEST(MacObject, ThreadsSharingAKeyNeverPassItsLimit)
{
    constexpr uint64_t kLeft = 256;
    constexpr int kThreads = 4;
    for (int round = 0; round < 200; round++) {
        const int32_t id = import_key(random_bytes(32, 11), CR_KEY_GOST3412_64);
        ASSERT_EQ(klist_update_node(id, nullptr, 0, nullptr, 0, static_cast<uint32_t>(CIPHER_LIMIT_64 - kLeft), 0, 0), 0);
        std::array<Mac, kThreads> macs;
        for (auto &m : macs)
            ASSERT_EQ(mac_init(m.h, CR_ALG_GOST3412_64, 0, id), 0);
        std::atomic<uint64_t> done{0};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&, t] {
                ready++;
                while (ready.load() < kThreads) {
                }
                const uint8_t data[8] = {0};
                while (mac_update(macs[t].h, data, sizeof data, nullptr) == CR_OK)
                    done += sizeof data;
            });
        }
        for (auto &th : threads)
            th.join();
        ASSERT_EQ(done.load(), kLeft) << "round " << round;
        ASSERT_EQ(processed_of(id), CIPHER_LIMIT_64) << "round " << round;
    }
}

TEST(MacObject, MacLeavesKeyMeshingOfCiphersOn)
{
    // Two meshing keys with the same value: one also MACs a message first. Its cipher must still
    // mesh after 1 KiB and give the same ciphertext as the key that never MACed.
    const Bytes value = random_bytes(32, 8), iv = random_bytes(8, 9), data = random_bytes(3000, 10);
    const int32_t plain_key = import_key(value, CR_KEY_GOST28147), maced_key = import_key(value, CR_KEY_GOST28147);
    ASSERT_EQ(key_meshing_secret(plain_key), 0);
    ASSERT_EQ(key_meshing_secret(maced_key), 0);
    {
        Mac m;
        ASSERT_EQ(mac_init(m.h, CR_ALG_GOST28147, 3, maced_key), 0);
        ASSERT_EQ(mac_update(m.h, data.data(), 100, nullptr), 0);
    }
    uint8_t meshing = 0;
    processed_of(maced_key, &meshing);
    EXPECT_EQ(meshing, 1);
    Bytes out[2];
    const int32_t keys[2] = {plain_key, maced_key};
    for (int i = 0; i < 2; i++) {
        cr_handle_t *c = cipher_alloc();
        ASSERT_EQ(cipher_init(c, CR_ALG_GOST28147, 3, CR_MODE_CTR, keys[i], iv.data(), 8, 0, nullptr, 0), 0);
        out[i].resize(data.size());
        uint32_t n;
        ASSERT_EQ(cipher_encrypt(c, data.data(), static_cast<uint32_t>(data.size()), out[i].data(), &n), 0);
        cipher_free(c);
    }
    EXPECT_EQ(to_hex(out[1]), to_hex(out[0]));
}

} // namespace
