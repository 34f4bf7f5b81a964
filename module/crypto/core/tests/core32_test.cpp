// The core library's 32-bit build of the shared code: the GOST R 34.11-94 step and block update
// over the core library's hash context layout, the GOST 28147-89 cycles and SHA, with 32-bit
// arithmetic words.
#include <gtest/gtest.h>

#include <cstring>

#include "modcrypto/gost3411.h"
#include "modcrypto/sha.h"
#include "test_support.h"

using mctest::Bytes;

static_assert(sizeof(uword_t) == 4, "this test builds the 32-bit word variant");

namespace {

// A GOST R 34.11-94 hash written the way the core library drives the shared block update:
// a full buffer is processed only when more bytes arrive; the finish hashes the last block,
// L and the control sum, and writes H most significant byte first.
Bytes core_style_hash(const uint8_t* sbox, const Bytes& data, size_t piece)
{
    gost3411_ctx ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.tag = GOST3411_TAG;
    sbox_expand(sbox, ctx.sbox);
    ctx.state = 1;
    size_t at = 0;
    while (at < data.size()) {
        size_t n = std::min(piece, data.size() - at);
        for (size_t i = 0; i < n; i++) {
            if (ctx.count == 32) {
                update(&ctx);
                ctx.count = 0;
            }
            ctx.buffer[ctx.count++] = data[at + i];
        }
        at += n;
    }
    uint64_t carry = 8 * static_cast<uint64_t>(ctx.count);
    for (int i = 0; i < 8; i++) {
        carry += ctx.len[i];
        ctx.len[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    memset(ctx.buffer + ctx.count, 0, 32 - static_cast<size_t>(ctx.count));
    carry = 0;
    for (int i = 0; i < 8; i++) {
        uint32_t w;
        memcpy(&w, ctx.buffer + 4 * i, 4);
        carry += static_cast<uint64_t>(ctx.sum[i]) + w;
        ctx.sum[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    uint8_t block[32];
    do_hash_step(ctx.sbox, ctx.buffer, ctx.h);
    memcpy(block, ctx.len, 32);
    do_hash_step(ctx.sbox, block, ctx.h);
    memcpy(block, ctx.sum, 32);
    do_hash_step(ctx.sbox, block, ctx.h);
    return Bytes(ctx.h, ctx.h + 32);
}

TEST(Core32, Gost94StepAndBlockUpdateGiveTheRfc5831Digests)
{
    // RFC 5831 section 7.3, test parameter set, zero start vector; printed least significant
    // byte first, which is H as stored.
    struct Case {
        const uint8_t* sbox;
        const char* message;
        const char* expected;
    } cases[] = {
        {SBOXS_DEFAULT_1, "This is message, length=32 bytes",
         "b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa"},
        {SBOXS_DEFAULT_1, "Suppose the original message has length = 50 bytes",
         "471aba57a60a770d3a76130635c1fbea4ef14de51f78b4ae57dd893b62f55208"},
        {SBOXS_DEFAULT_7, "message digest", "bc6041dd2aa401ebfa6e9886734174febdb4729aa972d60f549ac39b29721ba0"},
    };
    for (const Case& c : cases)
        for (size_t piece : {1, 7, 32, 100})
            EXPECT_EQ(c.expected, mctest::to_hex(core_style_hash(c.sbox, mctest::bytes_of(c.message), piece)))
                << c.message << " in pieces of " << piece;
}

TEST(Core32, StepIsKeyGenerationEncryptionAndMixing)
{
    gost_sbox_tables_t t;
    sbox_expand(SBOXS_DEFAULT_7, t);
    Bytes h = mctest::random_bytes(32, 100), m = mctest::random_bytes(32, 101);
    uint8_t keys[4][32], s[32], mixed[32];
    generate_keys(h.data(), m.data(), keys);
    base_cycle32_hash(h.data(), s, keys, t);
    mix(h.data(), m.data(), s, mixed);
    Bytes stepped = h;
    do_hash_step(t, m.data(), stepped.data());
    EXPECT_EQ(Bytes(mixed, mixed + 32), stepped);
    // The first key is P(H xor M): byte i + 4k of the key is byte 8i + k of H xor M.
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 8; k++) EXPECT_EQ(h[8 * i + k] ^ m[8 * i + k], keys[0][i + 4 * k]);
}

TEST(Core32, CyclesEncryptTheMagmaExampleBlock)
{
    // RFC 8891 A.2 through GOST 28147-89 with set Z (byte order reversed, see the module tests).
    const uint8_t key_le[32] = {0xcc, 0xdd, 0xee, 0xff, 0x88, 0x99, 0xaa, 0xbb, 0x44, 0x55, 0x66,
                                0x77, 0x00, 0x11, 0x22, 0x33, 0xf3, 0xf2, 0xf1, 0xf0, 0xf7, 0xf6,
                                0xf5, 0xf4, 0xfb, 0xfa, 0xf9, 0xf8, 0xff, 0xfe, 0xfd, 0xfc};
    gost_sbox_tables_t t;
    sbox_expand(SBOXS_DEFAULT_8, t);
    uint32_t keys[32];
    gost28147_key_schedule(key_le, KEY_ORDER_ENCRYPT, 32, keys);
    uint32_t in[6] = {0x76543210, 0xfedcba98, 0x76543210, 0xfedcba98, 0, 0}, out[6];
    base_cycle8(in, out, keys, 128, t, nullptr);
    EXPECT_EQ(0xc2d8ca3du, out[0]);
    EXPECT_EQ(0x4ee901e5u, out[1]);
    base_cycle24(in, out, keys, t);
    EXPECT_EQ(0xc2d8ca3du, out[2]);
    EXPECT_EQ(0x4ee901e5u, out[3]);
}

TEST(Core32, ShaFamiliesAreAvailable)
{
    const uint8_t abc[3] = {'a', 'b', 'c'};
    Bytes out(32);
    sha_256_ctx* c = sha_256_alloc();
    ASSERT_EQ(CR_OK, sha_256_init(c));
    ASSERT_EQ(CR_OK, sha_256_update(c, abc, 3));
    ASSERT_EQ(CR_OK, sha_256_dofinal(c, out.data()));
    sha_256_free(c);
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", mctest::to_hex(out));
    sha_1_ctx* s1 = sha_1_alloc();
    ASSERT_EQ(CR_OK, sha_1_init(s1));
    ASSERT_EQ(CR_OK, sha_1_update(s1, abc, 3));
    ASSERT_EQ(CR_OK, sha_1_dofinal(s1, out.data()));
    sha_1_free(s1);
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", mctest::to_hex(out.data(), 20));
}

}  // namespace
