// GOST R 34.12-2015 128-bit cipher and its GOST R 34.13-2015 modes.
// Vectors: GOST R 34.12-2015 appendix A.1 (also RFC 7801 section 5), GOST R 34.13-2015
// appendix A.1 (every mode and the MAC); cross-checks with openssl and the GOST engine.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "modcrypto/kuznyechik.h"
#include "gost3412_mode_case.h"

using namespace cipher_test;

namespace {

// Checks the Kuznyechik block function, its five modes and its MAC against fixed vectors, against
// values built from single blocks and against openssl. mode_cases wraps each mode's alloc, init,
// crypt and free functions in a ModeCase, so the shared runners can treat the modes alike, while
// tests of one mode pick their row by position. A context must be initialised before data goes
// through it, and it carries its chaining or counter state from call to call. mac_of does the same
// job for the MAC, feeding a message in pieces before asking for the result.
const Bytes kKey = hex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");
// Four blocks, enough for modes with a two-block register to chain with real ciphertext from the
// third block on. The spaces only mark the blocks, so hex has to skip them.
const Bytes kPlain = hex(
    "1122334455667700ffeeddccbbaa9988 00112233445566778899aabbcceeff0a"
    "112233445566778899aabbcceeff0a00 2233445566778899aabbcceeff0a0011");
// Two blocks long, which gives OFB, CBC and CFB a register of two blocks. Tests that need a
// shorter IV pass a smaller length with the same pointer.
const Bytes kIv32 = hex("1234567890abcef0a1b2c3d4e5f00112 23344556677889901213141516171819");

// The order is part of the contract: other tests take CTR as [1], CBC as [3] and CFB as [4]. The
// names matter too, because SingleBlockModes chooses its algorithm by them. The lambdas bring the
// different init functions to one signature: ECB drops the IV, CTR and OFB drop the direction, and
// CTR passes no IV length because its IV is fixed at 8 bytes.
std::vector<ModeCase> mode_cases()
{
    return {
        {"ECB", GOST3412_128_TAG_ECB, gost3412_128_ecb_alloc,
         [](gost3412_128_ctx *c, int d, const Bytes &, const Bytes &k) { return gost3412_128_ecb_init(c, d, k.data()); },
         gost3412_128_ecb_crypt, gost3412_128_ecb_free, {},
         hex("7f679d90bebc24305a468d42b9d4edcd b429912c6e0032f9285452d76718d08b"
             "f0ca33549d247ceef3f5a5313bd4b157 d0b09ccde830b9eb3a02c4c5aa8ada98"),
         true, "kuznyechik-ecb"},
        {"CTR", GOST3412_128_TAG_CTR, gost3412_128_ctr_alloc,
         [](gost3412_128_ctx *c, int, const Bytes &iv, const Bytes &k) { return gost3412_128_ctr_init(c, iv.data(), k.data()); },
         gost3412_128_ctr_crypt, gost3412_128_ctr_free, hex("1234567890abcef0"),
         hex("f195d8bec10ed1dbd57b5fa240bda1b8 85eee733f6a13e5df33ce4b33c45dee4"
             "a5eae88be6356ed3d5e877f13564a3a5 cb91fab1f20cbab6d1c6d15820bdba73"),
         false, "kuznyechik-ctr"},
        {"OFB", GOST3412_128_TAG_OFB, gost3412_128_ofb_alloc,
         [](gost3412_128_ctx *c, int, const Bytes &iv, const Bytes &k) {
             // No direction is passed, since OFB XORs the same keystream in both; the IV length
             // sets the register size.
             return gost3412_128_ofb_init(c, iv.data(), static_cast<uint32_t>(iv.size()), k.data());
         },
         gost3412_128_ofb_crypt, gost3412_128_ofb_free, kIv32,
         hex("81800a59b1842b24ff1f795e897abd95 ed5b47a7048cfab48fb521369d9326bf"
             "66a257ac3ca0b8b1c80fe7fc10288a13 203ebbc066138660a0292243f6903150"),
         false, "kuznyechik-ofb"},
        {"CBC", GOST3412_128_TAG_CBC, gost3412_128_cbc_alloc,
         [](gost3412_128_ctx *c, int d, const Bytes &iv, const Bytes &k) {
             return gost3412_128_cbc_init(c, d, iv.data(), static_cast<uint32_t>(iv.size()), k.data());
         },
         gost3412_128_cbc_crypt, gost3412_128_cbc_free, kIv32,
         hex("689972d4a085fa4d90e52e3d6d7dcc27 2826e661b478eca6af1e8e448d5ea5ac"
             "fe7babf1e91999e85640e8b0f49d90d0 167688065a895c631a2d9a1560b63970"),
         true, "kuznyechik-cbc"},
        {"CFB", GOST3412_128_TAG_CFB, gost3412_128_cfb_alloc,
         [](gost3412_128_ctx *c, int d, const Bytes &iv, const Bytes &k) {
             // CFB needs the direction although both use the forward cipher: the ciphertext that
             // enters the register is the output when encrypting and the input when decrypting.
             return gost3412_128_cfb_init(c, d, iv.data(), static_cast<uint32_t>(iv.size()), k.data());
         },
         gost3412_128_cfb_crypt, gost3412_128_cfb_free, kIv32,
         hex("81800a59b1842b24ff1f795e897abd95 ed5b47a7048cfab48fb521369d9326bf"
             "79f2a8eb5cc68d38842d264e97a238b5 4ffebecd4e922de6c75bd9dd44fbf4d1"),
         false, "kuznyechik-cfb"},
    };
}

TEST(Kuznyechik, StandardBlockExample)
{
    uint8_t out[16];
    // Works from the raw key without a context, which makes it an independent reference for the
    // chaining and counter tests below.
    gost3412_128_encrypt_block(kKey.data(), kPlain.data(), out);
    EXPECT_EQ(to_hex(out, 16), "7f679d90bebc24305a468d42b9d4edcd");
}

TEST(Kuznyechik, AppendixExamplesOfEveryMode)
{
    expect_examples(mode_cases(), kKey, kPlain);
}

TEST(Kuznyechik, SplitCallsAndInPlace)
{
    // With 16-byte blocks the stream modes get 147 bytes cut at 1, 7, 20, 33 and 80, so that calls
    // begin and end inside blocks. ECB and CBC get 144 bytes cut at 16, 64 and 96.
    expect_split_and_in_place(mode_cases(), kKey, 16);
}

TEST(Kuznyechik, MultiBlockPathsMatchSingleBlocks)
{
    // The longest message here is 520 blocks, or 8320 bytes, plus a tail of up to 15 bytes for the
    // stream modes.
    expect_batches_match_single_blocks(mode_cases(), kKey, 16);
}

TEST(Kuznyechik, CrossCheckWithOpenssl)
{
    const Bytes key = random_bytes(32, 11);
    // 64 blocks and 5 bytes: the stream modes keep the partial block, while ECB and CBC are given
    // the first 1024 bytes.
    const Bytes data = random_bytes(16 * 64 + 5, 12);
    // One block, because the -iv option of openssl describes a single-block register; the longer
    // registers are checked by other tests.
    const Bytes iv16 = random_bytes(16, 13);
    for (const auto &mc : mode_cases()) {
        SCOPED_TRACE(mc.name);
        Bytes in = mc.whole_blocks ? Bytes(data.begin(), data.begin() + 16 * 64) : data;
        Bytes iv = iv16;
        std::string ivarg = " -iv " + to_hex(iv16);
        if (mc.tag == GOST3412_128_TAG_ECB) {
            // ECB has no IV, so both our argument and the openssl option are emptied.
            iv.clear();
            ivarg.clear();
        } else if (mc.tag == GOST3412_128_TAG_CTR) {
            // openssl takes the full counter block: our 8-byte IV followed by zeros.
            iv.resize(8);
            ivarg = " -iv " + to_hex(iv) + "0000000000000000";
        }
        // Without -nopad openssl would append a padding block in ECB and CBC, and the lengths
        // would no longer agree.
        const Bytes expected =
            openssl(std::string("enc -") + mc.openssl_name + " -nopad -K " + to_hex(key) + ivarg, in);
        EXPECT_EQ(to_hex(run(mc, 0, iv, key, in)), to_hex(expected));
    }
}

TEST(Kuznyechik, CbcWithTwoBlockRegisterChainsWithSecondIvHalf)
{
    // Block 2 is chained with IV bytes 16..31, block 3 with the first ciphertext block.
    const auto mc = mode_cases()[3];
    const Bytes c = run(mc, 0, kIv32, kKey, kPlain);
    uint8_t t[16], e[16];
    // Rebuilds the input of the second block by hand, so the check does not rely on the CBC code.
    for (int i = 0; i < 16; i++)
        t[i] = kPlain[16 + i] ^ kIv32[16 + i];
    gost3412_128_encrypt_block(kKey.data(), t, e);
    EXPECT_EQ(to_hex(e, 16), to_hex(c.data() + 16, 16));
    // The register moves one block per step. After two blocks it holds ciphertext blocks 1 and 2,
    // and its front is block 1. With a one-block register, block 2 would be used here instead.
    for (int i = 0; i < 16; i++)
        t[i] = kPlain[32 + i] ^ c[i];
    gost3412_128_encrypt_block(kKey.data(), t, e);
    EXPECT_EQ(to_hex(e, 16), to_hex(c.data() + 32, 16));
}

TEST(Kuznyechik, CtrCounterCarriesThroughAllBytes)
{
    // IV ff..ff: the first counter is ff..ff 00..00; after 2^64 blocks the carry reaches the IV
    // half. Check the low-half wrap directly: the keystream of block 0 with IV v is E(v || 0).
    const Bytes iv = hex("ffffffffffffffff");
    // Encrypting zeros returns the bare keystream, which can be compared directly with encrypted
    // counter blocks.
    uint8_t zeros[32] = {0}, ks[32];
    gost3412_128_ctx *ctx = gost3412_128_ctr_alloc();
    ASSERT_EQ(gost3412_128_ctr_init(ctx, iv.data(), kKey.data()), 0);
    ASSERT_EQ(gost3412_128_ctr_crypt(ctx, zeros, ks, 32), 0);
    gost3412_128_ctr_free(ctx);
    uint8_t block[16], e[16];
    memset(block, 0xff, 8);
    memset(block + 8, 0, 8);
    gost3412_128_encrypt_block(kKey.data(), block, e);
    EXPECT_EQ(to_hex(ks, 16), to_hex(e, 16));
    // The counter is big-endian: the second block adds one to the last byte and leaves the IV half
    // at ff.
    block[15] = 1;
    gost3412_128_encrypt_block(kKey.data(), block, e);
    EXPECT_EQ(to_hex(ks + 16, 16), to_hex(e, 16));
}

TEST(Kuznyechik, CtrLongMessageCarriesAcrossLowCounterBytes)
{
    // 2^16 + 3 blocks and 5 bytes: the counter's last two bytes wrap (00 00 .. ff ff, then 01 00 00),
    // over calls cut mid-block and at odd lengths; the GOST engine's counter mode gives the expected
    // bytes.
    const auto mc = mode_cases()[1];
    const Bytes key = random_bytes(32, 31);
    const Bytes iv = random_bytes(8, 32);
    // 1048629 bytes, which is 65539 whole blocks and 5 bytes.
    const Bytes data = random_bytes((size_t{1} << 20) + 3 * 16 + 5, 33);
    // The engine wants the whole initial counter block, so eight zero bytes follow the 8-byte IV.
    const Bytes expected = openssl("enc -kuznyechik-ctr -nopad -K " + to_hex(key) + " -iv " + to_hex(iv) +
                                       "0000000000000000",
                                   data);
    EXPECT_EQ(run(mc, 0, iv, key, data), expected);
    // The cuts are at 5, 4103, 70001 and 1048575. The last leaves one keystream byte of block
    // 65535, whose counter ends in ff ff, so the next call must use that byte up and then carry
    // into the third byte from the end.
    EXPECT_EQ(run(mc, 0, iv, key, data, {5, 4096 + 7, 70001, (size_t{1} << 20) - 1}), expected);
}

TEST(Kuznyechik, CfbWithShortAndLongRegisterSplitAnywhere)
{
    const auto mc = mode_cases()[4];
    // Four whole blocks and 13 bytes, so the message ends in a short segment.
    const Bytes data = random_bytes(77, 21);
    // A register of one block and one of a block and a half. In the second, the front after one
    // step is the last 8 IV bytes followed by 8 ciphertext bytes.
    for (size_t m : {16u, 24u}) {
        const Bytes iv = random_bytes(m, 22);
        const Bytes c = run(mc, 0, iv, kKey, data);
        // The pieces are 3, 1, 15, 21, 1 and 36 bytes long. The unused part of an encrypted
        // register has to be kept between calls, or every piece that starts inside a block would
        // come out wrong.
        EXPECT_EQ(run(mc, 1, iv, kKey, c, {3, 4, 19, 40, 41}), data) << m;
    }
}

TEST(Kuznyechik, LengthAndArgumentErrors)
{
    uint8_t buf[48] = {0};
    gost3412_128_ctx *ecb = gost3412_128_ecb_alloc();
    EXPECT_EQ(gost3412_128_ecb_crypt(ecb, buf, buf, 16), CR_ERR_BAD_OBJECT); // not initialised
    ASSERT_EQ(gost3412_128_ecb_init(ecb, 0, kKey.data()), 0);
    // Zero length counts as a block length error in ECB and CBC, whereas CFB and CTR answer it
    // with CR_ERR_BAD_OBJECT.
    EXPECT_EQ(gost3412_128_ecb_crypt(ecb, buf, buf, 0), CR_ERR_BLOCK_LENGTH);
    EXPECT_EQ(gost3412_128_ecb_crypt(ecb, buf, buf, 24), CR_ERR_BLOCK_LENGTH);
    // Input and output may be the same buffer, but a partial overlap is refused, because writing a
    // block would change input not yet read. The 48-byte buffer holds both ranges, as 8 + 32 = 40.
    EXPECT_EQ(gost3412_128_ecb_crypt(ecb, buf, buf + 8, 32), CR_ERR_OVERLAP);
    EXPECT_EQ(gost3412_128_ecb_crypt(ecb, nullptr, buf, 16), CR_ERR_BAD_OBJECT);
    // A context of another mode is refused by its tag.
    EXPECT_EQ(gost3412_128_cbc_crypt(ecb, buf, buf, 16), CR_ERR_BAD_OBJECT);
    // The tag is set at allocation, so init cannot turn a context into one of another mode either.
    EXPECT_EQ(gost3412_128_cbc_init(ecb, 0, kIv32.data(), 16, kKey.data()), CR_ERR_BAD_OBJECT);
    gost3412_128_ecb_free(ecb);

    gost3412_128_ctx *cbc = gost3412_128_cbc_alloc();
    // CBC takes whole blocks for its register: 24 and 0 are refused and 32 is accepted. At this
    // level a bad IV length is reported as CR_ERR_BAD_OBJECT.
    EXPECT_EQ(gost3412_128_cbc_init(cbc, 0, kIv32.data(), 24, kKey.data()), CR_ERR_BAD_OBJECT);
    EXPECT_EQ(gost3412_128_cbc_init(cbc, 0, kIv32.data(), 0, kKey.data()), CR_ERR_BAD_OBJECT);
    ASSERT_EQ(gost3412_128_cbc_init(cbc, 0, kIv32.data(), 32, kKey.data()), 0);
    EXPECT_EQ(gost3412_128_cbc_crypt(cbc, buf, buf, 0), CR_ERR_BLOCK_LENGTH);
    EXPECT_EQ(gost3412_128_cbc_crypt(cbc, buf, buf, 24), CR_ERR_BLOCK_LENGTH);
    gost3412_128_cbc_free(cbc);

    gost3412_128_ctx *cfb = gost3412_128_cfb_alloc();
    // CFB needs at least one block but no multiple, so 15 fails and 17 passes.
    EXPECT_EQ(gost3412_128_cfb_init(cfb, 0, kIv32.data(), 15, kKey.data()), CR_ERR_BAD_OBJECT);
    ASSERT_EQ(gost3412_128_cfb_init(cfb, 0, kIv32.data(), 17, kKey.data()), 0);
    EXPECT_EQ(gost3412_128_cfb_crypt(cfb, buf, buf, 0), CR_ERR_BAD_OBJECT);
    gost3412_128_cfb_free(cfb);

    gost3412_128_ctx *ofb = gost3412_128_ofb_alloc();
    EXPECT_EQ(gost3412_128_ofb_init(ofb, kIv32.data(), 20, kKey.data()), CR_ERR_BAD_OBJECT);
    gost3412_128_ofb_free(ofb);

    gost3412_128_ctx *ctr = gost3412_128_ctr_alloc();
    // Takes no length: of the 32 bytes passed, the first 8 are the IV.
    ASSERT_EQ(gost3412_128_ctr_init(ctr, kIv32.data(), kKey.data()), 0);
    EXPECT_EQ(gost3412_128_ctr_crypt(ctr, buf, buf, 0), CR_ERR_BAD_OBJECT);
    // The overlap check works in both directions; here the input starts one byte after the output.
    EXPECT_EQ(gost3412_128_ctr_crypt(ctr, buf + 1, buf, 16), CR_ERR_OVERLAP);
    gost3412_128_ctr_free(ctr);

    gost3412_128_ecb_free(nullptr); // accepted
}

// Computes the 8-byte MAC of data given in pieces that end at the cuts. Cuts must be in ascending
// order; two equal ones, or an empty message, produce an update of length 0, which must return 0
// as well.
Bytes mac_of(const Bytes &key, const Bytes &data, std::vector<size_t> cuts = {})
{
    gost3412_128_ctx *ctx = gost3412_128_mac_alloc();
    EXPECT_EQ(gost3412_128_mac_init(ctx, key.data()), 0);
    cuts.push_back(data.size());
    size_t from = 0;
    for (size_t to : cuts) {
        EXPECT_EQ(gost3412_128_mac_update(ctx, data.data() + from, static_cast<int64_t>(to - from)), 0);
        from = to;
    }
    Bytes mac(8);
    EXPECT_EQ(gost3412_128_mac_dofinal(ctx, mac.data()), 0);
    gost3412_128_mac_free(ctx);
    return mac;
}

TEST(KuznyechikMac, AppendixExample)
{
    EXPECT_EQ(to_hex(mac_of(kKey, kPlain)), "336f4d296059fbe3");
    // The pieces are 1, 16, 0, 23 and 24 bytes. An update may end exactly on a block boundary,
    // inside a block or add nothing without changing the MAC.
    EXPECT_EQ(to_hex(mac_of(kKey, kPlain, {1, 17, 17, 40})), "336f4d296059fbe3");
}

TEST(KuznyechikMac, PaddingAndEmptyMessage)
{
    // The empty message is an incomplete block (0x80, zeros, second subkey): its MAC is not that of
    // one zero block, which a verifier would otherwise accept in its place.
    EXPECT_EQ(to_hex(mac_of(kKey, {})), "b0ec22bff8ec7201");
    EXPECT_NE(mac_of(kKey, {}), mac_of(kKey, Bytes(16, 0)));
    // A partial block differs from its zero-padded full block.
    Bytes fifteen(kPlain.begin(), kPlain.begin() + 15);
    // Appending 0x80 by hand gives the same final block as the padding of the 15-byte message. The
    // two MACs differ only because a complete last block is combined with another subkey than a
    // padded one.
    Bytes padded = fifteen;
    padded.push_back(0x80);
    EXPECT_NE(mac_of(kKey, fifteen), mac_of(kKey, padded));
    // Every one of 20 bytes counts.
    const Bytes twenty(kPlain.begin(), kPlain.begin() + 20);
    // One full block and a partial one of 4 bytes, so flipping a bit at each position covers both
    // the chained and the padded part.
    for (size_t i = 0; i < twenty.size(); i++) {
        Bytes changed = twenty;
        changed[i] ^= 1;
        EXPECT_NE(mac_of(kKey, changed), mac_of(kKey, twenty)) << i;
    }
    gost3412_128_ctx *ctx = gost3412_128_mac_alloc();
    ASSERT_EQ(gost3412_128_mac_init(ctx, kKey.data()), 0);
    EXPECT_EQ(gost3412_128_mac_update(ctx, kPlain.data(), 0), 0);
    // A negative length is accepted like zero and adds nothing, so the result below must still be
    // the MAC of the empty message.
    EXPECT_EQ(gost3412_128_mac_update(ctx, kPlain.data(), -5), 0);
    Bytes mac(8);
    ASSERT_EQ(gost3412_128_mac_dofinal(ctx, mac.data()), 0);
    EXPECT_EQ(mac, mac_of(kKey, {}));
    gost3412_128_mac_free(ctx);
}

TEST(KuznyechikMac, CrossCheckWithOpenssl)
{
    // The engine's OMAC gives the full 16-byte value; ours is its first 8 bytes. Every length up to
    // two blocks and one byte, the empty message included, then longer ones.
    const Bytes key = random_bytes(32, 31);
    std::vector<size_t> lengths;
    // Lengths 15 to 17 and 31 to 33 lie on both sides of the block boundaries, where the choice
    // between a complete and a padded last block is made.
    for (size_t len = 0; len <= 33; len++)
        lengths.push_back(len);
    lengths.insert(lengths.end(), {100u, 1024u});
    for (size_t len : lengths) {
        const Bytes data = random_bytes(len, static_cast<uint32_t>(len));
        const Bytes full = openssl("dgst -mac kuznyechik-mac -macopt hexkey:" + to_hex(key) + " -binary -out {out} {in}", data);
        // Guards the comparison below, which reads 8 bytes and would run past the end if openssl
        // had returned less.
        ASSERT_GE(full.size(), 8u);
        EXPECT_EQ(to_hex(mac_of(key, data)), to_hex(full.data(), 8)) << len;
    }
}

} // namespace
