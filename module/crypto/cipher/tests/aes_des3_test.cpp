// AES and triple DES with their modes.
// Vectors: FIPS 197 appendix C (block examples of the three key sizes), NIST SP 800-38A
// appendix F (ECB, CBC, CFB128, OFB, CTR), the classic triple-DES CBC vector of the DES test
// suites; cross-checks with openssl on random data.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "modcrypto/aes.h"
#include "modcrypto/des3.h"
#include "test_util.h"

using namespace cipher_test;

namespace {

// A mode of one of the two families behind one shape: init for a direction, then crypt calls.
struct Mode {
    const char *name;
    std::function<void *()> alloc;
    std::function<int(void *, const Bytes &key, const Bytes &iv, int decrypt)> init;
    std::function<int(void *, const uint8_t *, uint8_t *, uint32_t)> crypt;
    std::function<void(void *)> release;
    size_t block;
    bool whole_blocks;
    const char *openssl_suffix; // cipher name after the key-size part, nullptr when openssl lacks it
};

#define AES_MODE(NAME, KIND, OSSL, WHOLE, INIT)                                                         \
    Mode{NAME, [] { return static_cast<void *>(KIND##_aes_alloc()); }, INIT,                            \
         [](void *c, const uint8_t *i, uint8_t *o, uint32_t n) { return KIND##_aes_crypt(static_cast<aes_ctx *>(c), i, o, n); }, \
         [](void *c) { KIND##_aes_free(static_cast<aes_ctx *>(c)); }, 16, WHOLE, OSSL}

const std::vector<Mode> &aes_modes()
{
    static const std::vector<Mode> modes = {
        AES_MODE("ECB", ecb, "ecb", true,
                 [](void *c, const Bytes &k, const Bytes &, int d) {
                     return ecb_aes_init(static_cast<aes_ctx *>(c), k.data(), static_cast<uint32_t>(k.size()), d);
                 }),
        AES_MODE("CBC", cbc, "cbc", true,
                 [](void *c, const Bytes &k, const Bytes &iv, int d) {
                     return cbc_aes_init(static_cast<aes_ctx *>(c), iv.data(), k.data(), static_cast<uint32_t>(k.size()), d);
                 }),
        AES_MODE("CFB128", cfb, "cfb", false,
                 [](void *c, const Bytes &k, const Bytes &iv, int d) {
                     return cfb_aes_init(static_cast<aes_ctx *>(c), iv.data(), k.data(), static_cast<uint32_t>(k.size()), d);
                 }),
        AES_MODE("CFB64", cfb, nullptr, false,
                 [](void *c, const Bytes &k, const Bytes &iv, int d) {
                     return cfb64_aes_init(static_cast<aes_ctx *>(c), iv.data(), k.data(), static_cast<uint32_t>(k.size()), d);
                 }),
        AES_MODE("CTR", ctr, "ctr", false,
                 [](void *c, const Bytes &k, const Bytes &iv, int) {
                     return ctr_aes_init(static_cast<aes_ctx *>(c), iv.data(), k.data(), static_cast<uint32_t>(k.size()));
                 }),
        AES_MODE("OFB", ofb, "ofb", false,
                 [](void *c, const Bytes &k, const Bytes &iv, int) {
                     return ofb_aes_init(static_cast<aes_ctx *>(c), iv.data(), k.data(), static_cast<uint32_t>(k.size()));
                 }),
    };
    return modes;
}

#define TDES_MODE(NAME, KIND, OSSL, WHOLE, INIT)                                                         \
    Mode{NAME, [] { return static_cast<void *>(tdes_##KIND##_alloc()); }, INIT,                          \
         [](void *c, const uint8_t *i, uint8_t *o, uint32_t n) { return tdes_##KIND##_crypt(static_cast<tdes_ctx *>(c), i, o, n); }, \
         [](void *c) { tdes_##KIND##_free(static_cast<tdes_ctx *>(c)); }, 8, WHOLE, OSSL}

const std::vector<Mode> &tdes_modes()
{
    static const std::vector<Mode> modes = {
        TDES_MODE("ECB", ecb, "des-ede3", true,
                  [](void *c, const Bytes &k, const Bytes &, int d) { return tdes_ecb_init(static_cast<tdes_ctx *>(c), k.data(), d); }),
        TDES_MODE("CBC", cbc, "des-ede3-cbc", true,
                  [](void *c, const Bytes &k, const Bytes &iv, int d) {
                      return tdes_cbc_init(static_cast<tdes_ctx *>(c), iv.data(), k.data(), d);
                  }),
        TDES_MODE("CFB", cfb, "des-ede3-cfb", false,
                  [](void *c, const Bytes &k, const Bytes &iv, int d) {
                      return tdes_cfb_init(static_cast<tdes_ctx *>(c), iv.data(), k.data(), d);
                  }),
        TDES_MODE("CTR", ctr, nullptr, false,
                  [](void *c, const Bytes &k, const Bytes &iv, int) { return tdes_ctr_init(static_cast<tdes_ctx *>(c), iv.data(), k.data()); }),
        TDES_MODE("OFB", ofb, "des-ede3-ofb", false,
                  [](void *c, const Bytes &k, const Bytes &iv, int) { return tdes_ofb_init(static_cast<tdes_ctx *>(c), iv.data(), k.data()); }),
    };
    return modes;
}

const Mode &find(const std::vector<Mode> &modes, const std::string &name)
{
    for (const auto &m : modes)
        if (name == m.name)
            return m;
    throw std::invalid_argument(name);
}

Bytes run(const Mode &m, const Bytes &key, const Bytes &iv, int decrypt, const Bytes &in, std::vector<size_t> cuts = {})
{
    void *ctx = m.alloc();
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(m.init(ctx, key, iv, decrypt), 0);
    Bytes out(in.size());
    cuts.push_back(in.size());
    size_t from = 0;
    for (size_t to : cuts) {
        EXPECT_EQ(m.crypt(ctx, in.data() + from, out.data() + from, static_cast<uint32_t>(to - from)), 0);
        from = to;
    }
    m.release(ctx);
    return out;
}

// ---- AES ----

TEST(Aes, Fips197BlockExamples)
{
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    const struct {
        const char *key, *cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Mode &ecb = find(aes_modes(), "ECB");
    for (const auto &c : cases) {
        EXPECT_EQ(to_hex(run(ecb, hex(c.key), {}, 0, plain)), c.cipher);
        EXPECT_EQ(to_hex(run(ecb, hex(c.key), {}, 1, hex(c.cipher))), to_hex(plain));
    }
}

const Bytes kSpPlain = hex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");

TEST(Aes, Sp80038aExamples)
{
    const Bytes k128 = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes k256 = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const struct {
        const char *mode;
        const Bytes &key;
        Bytes iv;
        const char *cipher;
    } cases[] = {
        {"ECB", k128, {}, "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
                          "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {"ECB", k256, {}, "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
                          "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
        {"CBC", k128, iv, "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                          "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"CFB128", k128, iv, "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
                             "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {"OFB", k128, iv, "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
                          "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
        {"CTR", k128, hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"),
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const Mode &m = find(aes_modes(), c.mode);
        EXPECT_EQ(to_hex(run(m, c.key, c.iv, 0, kSpPlain)), c.cipher);
        EXPECT_EQ(to_hex(run(m, c.key, c.iv, 1, hex(c.cipher))), to_hex(kSpPlain));
    }
}

TEST(Aes, MultiPartEqualsOneCall)
{
    // A message split over calls continues the chain: no restart from the IV, no reused keystream.
    const Bytes key = random_bytes(24, 1), iv = random_bytes(16, 2), data = random_bytes(16 * 7 + 5, 3);
    for (const auto &m : aes_modes()) {
        SCOPED_TRACE(m.name);
        Bytes in = m.whole_blocks ? Bytes(data.begin(), data.begin() + 16 * 7) : data;
        std::vector<size_t> cuts = m.whole_blocks ? std::vector<size_t>{16, 32, 80} : std::vector<size_t>{3, 16, 20, 21, 64};
        const Bytes whole = run(m, key, iv, 0, in);
        EXPECT_EQ(run(m, key, iv, 0, in, cuts), whole);
        EXPECT_EQ(run(m, key, iv, 1, whole, cuts), in);
    }
}

TEST(Aes, CrossCheckWithOpenssl)
{
    const Bytes data = random_bytes(16 * 40 + 11, 4);
    const Bytes iv = random_bytes(16, 5);
    for (size_t key_len : {16u, 24u, 32u}) {
        const Bytes key = random_bytes(key_len, static_cast<uint32_t>(key_len));
        for (const auto &m : aes_modes()) {
            if (m.openssl_suffix == nullptr)
                continue;
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(key_len));
            Bytes in = m.whole_blocks ? Bytes(data.begin(), data.begin() + 16 * 40) : data;
            std::string ivarg = std::string(m.name) == "ECB" ? "" : " -iv " + to_hex(iv);
            const Bytes expected = openssl("enc -aes-" + std::to_string(key_len * 8) + "-" + m.openssl_suffix +
                                               " -nopad -K " + to_hex(key) + ivarg,
                                           in);
            EXPECT_EQ(to_hex(run(m, key, iv, 0, in)), to_hex(expected));
        }
    }
}

TEST(Aes, Cfb64UsesEightByteSegmentsOverTheFullRegister)
{
    // C_i = P_i xor first 8 bytes of E(R); R := R[8..15] || C_i (SP 800-38A CFB with s = 64).
    const Bytes key = random_bytes(16, 6), iv = random_bytes(16, 7), data = random_bytes(40, 8);
    const Bytes c = run(find(aes_modes(), "CFB64"), key, iv, 0, data);
    Bytes reg = iv, expected;
    aes_ctx *ecb = ecb_aes_alloc();
    ASSERT_EQ(ecb_aes_init(ecb, key.data(), 16, 0), 0);
    for (size_t off = 0; off < data.size(); off += 8) {
        uint8_t e[16];
        ASSERT_EQ(ecb_aes_crypt(ecb, reg.data(), e, 16), 0);
        Bytes seg;
        for (size_t i = 0; i < 8 && off + i < data.size(); i++)
            seg.push_back(data[off + i] ^ e[i]);
        expected.insert(expected.end(), seg.begin(), seg.end());
        reg.erase(reg.begin(), reg.begin() + 8);
        reg.insert(reg.end(), seg.begin(), seg.end());
    }
    ecb_aes_free(ecb);
    EXPECT_EQ(to_hex(c), to_hex(expected));
    EXPECT_NE(c, run(find(aes_modes(), "CFB128"), key, iv, 0, data)); // not served by CFB128
}

TEST(Aes, CtrCounterCarry)
{
    const Bytes key = random_bytes(16, 9);
    const Mode &ctr = find(aes_modes(), "CTR"), &ecb = find(aes_modes(), "ECB");
    const struct {
        const char *first, *second;
    } cases[] = {
        {"000102030405060708090a0b0c0dffff", "000102030405060708090a0b0c0e0000"},
        {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
    };
    for (const auto &c : cases) {
        const Bytes ks = run(ctr, key, hex(c.first), 0, Bytes(20, 0));
        const Bytes e2 = run(ecb, key, {}, 0, hex(c.second));
        EXPECT_EQ(to_hex(ks.data() + 16, 4), to_hex(e2.data(), 4)) << c.first;
    }
}

TEST(Aes, Errors)
{
    const Bytes key = random_bytes(32, 10), iv = random_bytes(16, 11);
    uint8_t buf[32] = {0};
    aes_ctx *ecb = ecb_aes_alloc();
    EXPECT_EQ(ecb_aes_crypt(ecb, buf, buf, 16), CR_ERR_BAD_OBJECT);
    EXPECT_EQ(ecb_aes_init(ecb, key.data(), 20, 0), CR_ERR_KEY_TYPE);
    EXPECT_EQ(ecb_aes_init(ecb, key.data(), 16, 2), CR_ERR_BAD_OBJECT);
    EXPECT_EQ(ecb_aes_init(ecb, nullptr, 16, 0), CR_ERR_BAD_OBJECT);
    ASSERT_EQ(ecb_aes_init(ecb, key.data(), 16, 0), 0);
    EXPECT_EQ(ecb_aes_crypt(ecb, buf, buf, 8), CR_ERR_BLOCK_LENGTH);
    EXPECT_EQ(ecb_aes_crypt(ecb, buf, buf, 0), 0);
    EXPECT_EQ(cbc_aes_crypt(ecb, buf, buf, 16), CR_ERR_BAD_OBJECT);
    ecb_aes_free(ecb);
    aes_ctx *cbc = cbc_aes_alloc();
    EXPECT_EQ(cbc_aes_init(cbc, nullptr, key.data(), 16, 0), CR_ERR_BAD_OBJECT);
    ASSERT_EQ(cbc_aes_init(cbc, iv.data(), key.data(), 32, 1), 0);
    EXPECT_EQ(cbc_aes_crypt(cbc, buf, buf, 8), CR_ERR_BLOCK_LENGTH);
    cbc_aes_free(cbc);
}

// ---- triple DES ----

const Bytes kTdesKey = hex("0123456789abcdef f1e0d3c2b5a49786 fedcba9876543210");

TEST(Tdes, ClassicCbcVector)
{
    const Bytes iv = hex("fedcba9876543210");
    const Bytes plain(reinterpret_cast<const uint8_t *>("7654321 Now is the time "),
                      reinterpret_cast<const uint8_t *>("7654321 Now is the time ") + 24);
    const char *cipher = "3fe301c962ac01d02213763c1cbd4cdc799657c064ecf5d4";
    const Mode &cbc = find(tdes_modes(), "CBC");
    EXPECT_EQ(to_hex(run(cbc, kTdesKey, iv, 0, plain)), cipher);
    EXPECT_EQ(run(cbc, kTdesKey, iv, 1, hex(cipher)), plain);
}

TEST(Tdes, EqualKeysGiveSingleDesAndParityIsIgnored)
{
    // FIPS 46 worked example: key 133457799bbcdff1, 0123456789abcdef -> 85e813540f0ab405.
    const Bytes k = hex("133457799bbcdff1");
    const Mode &ecb = find(tdes_modes(), "ECB");
    EXPECT_EQ(to_hex(run(ecb, concat(concat(k, k), k), {}, 0, hex("0123456789abcdef"))), "85e813540f0ab405");
    Bytes flipped = kTdesKey;
    for (auto &b : flipped)
        b ^= 1; // parity bits only
    const Bytes data = random_bytes(32, 12);
    EXPECT_EQ(run(ecb, flipped, {}, 0, data), run(ecb, kTdesKey, {}, 0, data));
}

TEST(Tdes, CrossCheckWithOpenssl)
{
    const Bytes key = random_bytes(24, 13), iv = random_bytes(8, 14), data = random_bytes(8 * 50 + 3, 15);
    for (const auto &m : tdes_modes()) {
        SCOPED_TRACE(m.name);
        Bytes in = m.whole_blocks ? Bytes(data.begin(), data.begin() + 8 * 50) : data;
        Bytes expected;
        if (m.openssl_suffix != nullptr) {
            std::string ivarg = std::string(m.name) == "ECB" ? "" : " -iv " + to_hex(iv);
            expected = openssl(std::string("enc -") + m.openssl_suffix + " -nopad -K " + to_hex(key) + ivarg, in);
        } else {
            // Counter mode: XOR with openssl's ECB encryption of the successive counter blocks.
            Bytes counters;
            Bytes ctr = iv;
            for (size_t off = 0; off < in.size(); off += 8) {
                counters.insert(counters.end(), ctr.begin(), ctr.end());
                for (int i = 7; i >= 0 && ++ctr[i] == 0; i--) {
                }
            }
            const Bytes ks = openssl("enc -des-ede3 -nopad -K " + to_hex(key), counters);
            for (size_t i = 0; i < in.size(); i++)
                expected.push_back(in[i] ^ ks[i]);
        }
        EXPECT_EQ(to_hex(run(m, key, iv, 0, in)), to_hex(expected));
    }
}

TEST(Tdes, MultiPartEqualsOneCall)
{
    const Bytes iv = random_bytes(8, 16), data = random_bytes(8 * 9 + 3, 17);
    for (const auto &m : tdes_modes()) {
        SCOPED_TRACE(m.name);
        Bytes in = m.whole_blocks ? Bytes(data.begin(), data.begin() + 8 * 9) : data;
        std::vector<size_t> cuts = m.whole_blocks ? std::vector<size_t>{8, 24, 48} : std::vector<size_t>{1, 8, 11, 30};
        const Bytes whole = run(m, kTdesKey, iv, 0, in);
        EXPECT_EQ(run(m, kTdesKey, iv, 0, in, cuts), whole);
        EXPECT_EQ(run(m, kTdesKey, iv, 1, whole, cuts), in);
    }
}

TEST(Tdes, CounterWrapAndErrors)
{
    const Mode &ctr = find(tdes_modes(), "CTR"), &ecb = find(tdes_modes(), "ECB");
    const Bytes ks = run(ctr, kTdesKey, hex("ffffffffffffffff"), 0, Bytes(11, 0));
    EXPECT_EQ(to_hex(ks.data() + 8, 3), to_hex(run(ecb, kTdesKey, {}, 0, Bytes(8, 0)).data(), 3));
    const Bytes ks2 = run(ctr, kTdesKey, hex("00000000000001ff"), 0, Bytes(16, 0));
    EXPECT_EQ(to_hex(ks2.data() + 8, 8), to_hex(run(ecb, kTdesKey, {}, 0, hex("0000000000000200"))));

    uint8_t buf[16] = {0};
    tdes_ctx *c = tdes_cbc_alloc();
    EXPECT_EQ(tdes_cbc_crypt(c, buf, buf, 8), CR_ERR_BAD_OBJECT);
    EXPECT_EQ(tdes_cbc_init(c, nullptr, kTdesKey.data(), 0), CR_ERR_BAD_OBJECT);
    EXPECT_EQ(tdes_cbc_init(c, buf, kTdesKey.data(), 3), CR_ERR_BAD_OBJECT);
    ASSERT_EQ(tdes_cbc_init(c, buf, kTdesKey.data(), 0), 0);
    EXPECT_EQ(tdes_cbc_crypt(c, buf, buf, 12), CR_ERR_BLOCK_LENGTH);
    EXPECT_EQ(tdes_cbc_crypt(c, buf, buf, 0), 0);
    EXPECT_EQ(tdes_ecb_crypt(c, buf, buf, 8), CR_ERR_BAD_OBJECT);
    tdes_cbc_free(c);
}

} // namespace
