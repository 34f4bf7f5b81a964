// GOST R 34.12-2015 64-bit cipher and its GOST R 34.13-2015 modes.
// Vectors: RFC 8891 section A (the block example of GOST R 34.12-2015), GOST R 34.13-2015
// appendix A.2 (every mode and the MAC); cross-checks with openssl and the GOST engine (which
// offers CTR, CBC and the MAC for this cipher).
#include <gtest/gtest.h>

#include "gost3412_mode_case.h"
#include "modcrypto/magma.h"

using namespace cipher_test;

namespace {

const Bytes kKey = hex("ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const Bytes kPlain = hex("92def06b3c130a59 db54c704f8189d20 4a98fb2e67a8024c 8912409b17b57e41");
const Bytes kIv16 = hex("1234567890abcdef234567890abcdef1");

std::vector<ModeCase> mode_cases()
{
    return {
        {"ECB", GOST3412_64_TAG_ECB, gost3412_64_ecb_alloc,
         [](gost3412_ctx_t *c, int d, const Bytes &, const Bytes &k) { return gost3412_64_ecb_init(c, d, k.data()); },
         gost3412_64_ecb_crypt, gost3412_64_ecb_free, {},
         hex("2b073f0494f372a0 de70e715d3556e48 11d8d9e9eacfbc1e 7c68260996c67efb"), true, nullptr},
        {"CTR", GOST3412_64_TAG_CTR, gost3412_64_ctr_alloc,
         [](gost3412_ctx_t *c, int, const Bytes &iv, const Bytes &k) { return gost3412_64_ctr_init(c, iv.data(), k.data()); },
         gost3412_64_ctr_crypt, gost3412_64_ctr_free, hex("12345678"),
         hex("4e98110c97b7b93c 3e250d93d6e85d69 136d868807b2dbef 568eb680ab52a12d"), false, "magma-ctr"},
        {"OFB", GOST3412_64_TAG_OFB, gost3412_64_ofb_alloc,
         [](gost3412_ctx_t *c, int, const Bytes &iv, const Bytes &k) {
             return gost3412_64_ofb_init(c, iv.data(), static_cast<uint32_t>(iv.size()), k.data());
         },
         gost3412_64_ofb_crypt, gost3412_64_ofb_free, kIv16,
         hex("db37e0e266903c83 0d46644c1f9a089c a0f83062430e327e c824efb8bd4fdb05"), false, nullptr},
        {"CBC", GOST3412_64_TAG_CBC, gost3412_64_cbc_alloc,
         [](gost3412_ctx_t *c, int d, const Bytes &iv, const Bytes &k) {
             return gost3412_64_cbc_init(c, d, iv.data(), static_cast<uint32_t>(iv.size()), k.data());
         },
         gost3412_64_cbc_crypt, gost3412_64_cbc_free, hex("1234567890abcdef234567890abcdef134567890abcdef12"),
         hex("96d1b05eea683919 aff76129abb937b9 5058b4a1c4bc0019 20b78b1a7cd7e667"), true, "magma-cbc"},
        {"CFB", GOST3412_64_TAG_CFB, gost3412_64_cfb_alloc,
         [](gost3412_ctx_t *c, int d, const Bytes &iv, const Bytes &k) {
             return gost3412_64_cfb_init(c, d, iv.data(), static_cast<uint32_t>(iv.size()), k.data());
         },
         gost3412_64_cfb_crypt, gost3412_64_cfb_free, kIv16,
         hex("db37e0e266903c83 0d46644c1f9a089c 24bdd2035315d38b bcc0321421075505"), false, nullptr},
    };
}

const ModeCase &mode(const char *name)
{
    static const std::vector<ModeCase> modes = mode_cases();
    for (const auto &m : modes)
        if (std::string(m.name) == name)
            return m;
    throw std::invalid_argument(name);
}

TEST(Magma, Rfc8891BlockExample)
{
    uint8_t out[8];
    gost3412_64_encrypt_block(kKey.data(), hex("fedcba9876543210").data(), out);
    EXPECT_EQ(to_hex(out, 8), "4ee901e5c2d8ca3d");
}

TEST(Magma, AppendixExamplesOfEveryMode)
{
    expect_examples(mode_cases(), kKey, kPlain);
}

TEST(Magma, SplitCallsAndInPlace)
{
    expect_split_and_in_place(mode_cases(), kKey, 8);
}

TEST(Magma, MultiBlockPathsMatchSingleBlocks)
{
    expect_batches_match_single_blocks(mode_cases(), kKey, 8);
}

TEST(Magma, CrossCheckWithOpenssl)
{
    const Bytes key = random_bytes(32, 41);
    const Bytes data = random_bytes(8 * 100 + 5, 42);
    for (const auto &mc : mode_cases()) {
        if (mc.openssl_name == nullptr)
            continue;
        SCOPED_TRACE(mc.name);
        Bytes in = mc.whole_blocks ? Bytes(data.begin(), data.begin() + 8 * 100) : data;
        const Bytes iv = random_bytes(mc.tag == GOST3412_64_TAG_CTR ? 4 : 8, 43);
        const Bytes expected =
            openssl(std::string("enc -") + mc.openssl_name + " -nopad -K " + to_hex(key) + " -iv " + to_hex(iv), in);
        EXPECT_EQ(to_hex(run(mc, 0, iv, key, in)), to_hex(expected));
    }
}

TEST(Magma, CtrFirstGammaAndRegisterModesUseSecondIvBlock)
{
    // CTR with IV I0..I3: the first gamma block is E(I0 I1 I2 I3 00 00 00 00).
    const Bytes ks = run(mode("CTR"), 0, hex("a1b2c3d4"), kKey, Bytes(25, 0));
    uint8_t e[8];
    gost3412_64_encrypt_block(kKey.data(), hex("a1b2c3d400000000").data(), e);
    EXPECT_EQ(to_hex(ks.data(), 8), to_hex(e, 8));
    EXPECT_EQ(run(mode("CTR"), 0, hex("a1b2c3d4"), kKey, Bytes(25, 0), {24}), ks);
    // OFB and CFB with m = 16: the second block's gamma is E(IV bytes 8..15).
    gost3412_64_encrypt_block(kKey.data(), kIv16.data() + 8, e);
    for (const char *name : {"OFB", "CFB"}) {
        const Bytes c = run(mode(name), 0, kIv16, kKey, Bytes(16, 0));
        EXPECT_EQ(to_hex(c.data() + 8, 8), to_hex(e, 8)) << name;
    }
}

TEST(Magma, LengthAndArgumentErrors)
{
    uint8_t buf[32] = {0};
    gost3412_64_ctx *ecb = gost3412_64_ecb_alloc();
    ASSERT_EQ(gost3412_64_ecb_init(ecb, 0, kKey.data()), 0);
    EXPECT_EQ(gost3412_64_ecb_crypt(ecb, buf, buf, 0), 0);
    EXPECT_EQ(gost3412_64_ecb_crypt(ecb, buf, buf, 12), CR_ERR_BLOCK_LENGTH);
    EXPECT_EQ(gost3412_64_ecb_crypt(ecb, buf, buf + 4, 16), CR_ERR_OVERLAP);
    EXPECT_EQ(gost3412_64_ctr_crypt(ecb, buf, buf, 8), CR_ERR_BAD_OBJECT);
    gost3412_64_ecb_free(ecb);

    gost3412_64_ctx *cbc = gost3412_64_cbc_alloc();
    EXPECT_EQ(gost3412_64_cbc_crypt(cbc, buf, buf, 8), CR_ERR_BAD_OBJECT);
    EXPECT_EQ(gost3412_64_cbc_init(cbc, 0, kIv16.data(), 12, kKey.data()), CR_ERR_BAD_OBJECT);
    EXPECT_EQ(gost3412_64_cbc_init(cbc, 0, nullptr, 8, kKey.data()), CR_ERR_BAD_OBJECT);
    ASSERT_EQ(gost3412_64_cbc_init(cbc, 0, kIv16.data(), 8, kKey.data()), 0);
    EXPECT_EQ(gost3412_64_cbc_crypt(cbc, buf, buf, 0), CR_ERR_BLOCK_LENGTH);
    EXPECT_EQ(gost3412_64_cbc_crypt(cbc, buf, buf, 12), CR_ERR_BLOCK_LENGTH);
    EXPECT_EQ(gost3412_64_cbc_crypt(cbc, nullptr, buf, 8), CR_ERR_BAD_OBJECT);
    gost3412_64_cbc_free(cbc);

    gost3412_64_ctx *cfb = gost3412_64_cfb_alloc();
    EXPECT_EQ(gost3412_64_cfb_init(cfb, 0, kIv16.data(), 7, kKey.data()), CR_ERR_BAD_OBJECT);
    ASSERT_EQ(gost3412_64_cfb_init(cfb, 0, kIv16.data(), 9, kKey.data()), 0);
    EXPECT_EQ(gost3412_64_cfb_crypt(cfb, buf, buf, 0), CR_ERR_BAD_OBJECT);
    gost3412_64_cfb_free(cfb);

    gost3412_64_ctx *ofb = gost3412_64_ofb_alloc();
    EXPECT_EQ(gost3412_64_ofb_init(ofb, kIv16.data(), 12, kKey.data()), CR_ERR_BAD_OBJECT);
    gost3412_64_ofb_free(ofb);
}

Bytes mac_of(const Bytes &key, const Bytes &data)
{
    gost3412_64_ctx *ctx = gost3412_64_mac_alloc();
    EXPECT_EQ(gost3412_64_mac_init(ctx, key.data()), 0);
    // Fed in uneven pieces to cross block boundaries inside one update.
    size_t from = 0;
    for (size_t step = 1; from < data.size(); step += 3) {
        size_t take = std::min(step, data.size() - from);
        EXPECT_EQ(gost3412_64_mac_update(ctx, data.data() + from, static_cast<int64_t>(take)), 0);
        from += take;
    }
    Bytes mac(4);
    EXPECT_EQ(gost3412_64_mac_dofinal(ctx, mac.data()), 0);
    gost3412_64_mac_free(ctx);
    return mac;
}

TEST(MagmaMac, AppendixExampleAndPadding)
{
    EXPECT_EQ(to_hex(mac_of(kKey, kPlain)), "154e7210");
    // The empty message is padded as an incomplete block, so its MAC is not that of a zero block.
    EXPECT_EQ(to_hex(mac_of(kKey, {})), "dc9e5ec3");
    EXPECT_NE(mac_of(kKey, {}), mac_of(kKey, Bytes(8, 0)));
    Bytes seven(kPlain.begin(), kPlain.begin() + 7), padded = seven;
    padded.push_back(0x80);
    EXPECT_NE(mac_of(kKey, seven), mac_of(kKey, padded));
    const Bytes twelve(kPlain.begin(), kPlain.begin() + 12);
    for (size_t i = 0; i < twelve.size(); i++) {
        Bytes changed = twelve;
        changed[i] ^= 0x40;
        EXPECT_NE(mac_of(kKey, changed), mac_of(kKey, twelve)) << i;
    }
}

TEST(MagmaMac, CrossCheckWithOpenssl)
{
    // Every length up to two blocks and one byte, the empty message included, then longer ones.
    const Bytes key = random_bytes(32, 51);
    std::vector<size_t> lengths;
    for (size_t len = 0; len <= 17; len++)
        lengths.push_back(len);
    lengths.insert(lengths.end(), {64u, 333u});
    for (size_t len : lengths) {
        const Bytes data = random_bytes(len, static_cast<uint32_t>(len) + 100);
        const Bytes full = openssl("dgst -mac magma-mac -macopt hexkey:" + to_hex(key) + " -binary -out {out} {in}", data);
        ASSERT_GE(full.size(), 4u);
        EXPECT_EQ(to_hex(mac_of(key, data)), to_hex(full.data(), 4)) << len;
    }
}

} // namespace
