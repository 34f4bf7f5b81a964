// Known answers of the GOST 28147-89 cycles and S-box expansion.
#include <gtest/gtest.h>

#include "modcrypto/gost28147.h"
#include "test_support.h"

using mctest::Bytes;
using mctest::hex;

namespace {

// GOST R 34.12-2015 "Magma" (RFC 8891, section A.2 and A.4) is GOST 28147-89 with S-box set Z and
// big-endian byte order: each 32-bit key word and the whole block are read in the opposite order.
Bytes magma_key_to_le(const Bytes& key)
{
    Bytes out(32);
    for (int w = 0; w < 8; w++)
        for (int i = 0; i < 4; i++) out[4 * w + i] = key[4 * w + 3 - i];
    return out;
}

Bytes reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

const Bytes kMagmaKey = hex("ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

TEST(Gost89Kat, MagmaBlockThroughTheCycleWithSetZ)
{
    Bytes key = magma_key_to_le(kMagmaKey);
    Bytes plain = reversed(hex("fedcba9876543210"));
    Bytes cipher = reversed(hex("4ee901e5c2d8ca3d"));

    gost28147_ecb_ctx* enc = gost28147_ecb_alloc();
    ASSERT_EQ(CR_OK, gost28147_ecb_init(enc, SBOXS_DEFAULT_8, 0, key.data()));
    Bytes out(8);
    ASSERT_EQ(CR_OK, gost28147_ecb_crypt(enc, plain.data(), out.data(), 8));
    EXPECT_EQ(mctest::to_hex(cipher), mctest::to_hex(out));
    gost28147_ecb_free(enc);

    gost28147_ecb_ctx* dec = gost28147_ecb_alloc();
    ASSERT_EQ(CR_OK, gost28147_ecb_init(dec, SBOXS_DEFAULT_8, 1, key.data()));
    ASSERT_EQ(CR_OK, gost28147_ecb_crypt(dec, cipher.data(), out.data(), 8));
    EXPECT_EQ(mctest::to_hex(plain), mctest::to_hex(out));
    gost28147_ecb_free(dec);
}

TEST(Gost89Kat, MagmaEcbExampleOfFourBlocks)
{
    // RFC 8891, A.4.1: ECB over four blocks.
    const char* plain_be[] = {"92def06b3c130a59", "db54c704f8189d20", "4a98fb2e67a8024c", "8912409b17b57e41"};
    const char* cipher_be[] = {"2b073f0494f372a0", "de70e715d3556e48", "11d8d9e9eacfbc1e", "7c68260996c67efb"};
    Bytes key = magma_key_to_le(kMagmaKey), plain, expected;
    for (int i = 0; i < 4; i++) {
        Bytes p = reversed(hex(plain_be[i])), c = reversed(hex(cipher_be[i]));
        plain.insert(plain.end(), p.begin(), p.end());
        expected.insert(expected.end(), c.begin(), c.end());
    }
    gost28147_ecb_ctx* ctx = gost28147_ecb_alloc();
    ASSERT_EQ(CR_OK, gost28147_ecb_init(ctx, SBOXS_DEFAULT_8, 0, key.data()));
    Bytes out(32);
    ASSERT_EQ(CR_OK, gost28147_ecb_crypt(ctx, plain.data(), out.data(), 32));
    EXPECT_EQ(mctest::to_hex(expected), mctest::to_hex(out));
    gost28147_ecb_free(ctx);
}

TEST(Gost89Kat, ExpandedTablesFoldSubstitutionAndRotation)
{
    // Independent statement of the tables: byte j of the word, low nibble through row 2j, high
    // nibble through row 2j+1, placed at bits 8j and rotated left by 11.
    for (int set = 1; set <= 8; set++) {
        const uint8_t* s = gost_cipher_sboxes[set];
        gost_sbox_tables_t t;
        sbox_expand(s, t);
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t lo = i & 15, hi = i >> 4;
            uint32_t c0 = s[16 * 1 + hi] << 4 | s[16 * 0 + lo];
            uint32_t c1 = s[16 * 3 + hi] << 4 | s[16 * 2 + lo];
            uint32_t c2 = s[16 * 5 + hi] << 4 | s[16 * 4 + lo];
            uint32_t c3 = s[16 * 7 + hi] << 4 | s[16 * 6 + lo];
            ASSERT_EQ(c0 << 11, t[0][i]) << "set " << set;
            ASSERT_EQ(c1 << 19, t[1][i]) << "set " << set;
            ASSERT_EQ((c2 << 27) | (c2 >> 5), t[2][i]) << "set " << set;
            ASSERT_EQ((c3 << 3) & 0x7F8, t[3][i]) << "set " << set;
        }
    }
}

TEST(Gost89Kat, EverySetIsEightPermutations)
{
    for (int set = 1; set <= 8; set++) {
        ASSERT_EQ(gost_cipher_sboxes[set], gost_hash_sboxes[set]);
        for (int row = 0; row < 8; row++) {
            unsigned seen = 0;
            for (int i = 0; i < 16; i++) seen |= 1u << gost_cipher_sboxes[set][16 * row + i];
            EXPECT_EQ(0xFFFFu, seen) << "set " << set << " row " << row;
        }
    }
}

TEST(Gost89Kat, ThreeBlockCycleEqualsThreeSingleCycles)
{
    gost_sbox_tables_t t;
    sbox_expand(SBOXS_DEFAULT_3, t);
    Bytes key = mctest::random_bytes(32, 7);
    uint32_t keys[32];
    gost28147_key_schedule(key.data(), KEY_ORDER_ENCRYPT, 32, keys);
    uint32_t in[6] = {1, 2, 0xdeadbeef, 0x01234567, 0xffffffff, 0};
    uint32_t out3[6], out1[2];
    base_cycle24(in, out3, keys, t);
    for (int b = 0; b < 3; b++) {
        base_cycle8(in + 2 * b, out1, keys, 128, t, nullptr);
        EXPECT_EQ(out1[0], out3[2 * b]);
        EXPECT_EQ(out1[1], out3[2 * b + 1]);
    }
    // Decryption order undoes encryption order.
    uint32_t dec[32], back[2];
    gost28147_key_schedule(key.data(), KEY_ORDER_DECRYPT, 32, dec);
    base_cycle8(out3, back, dec, 128, t, nullptr);
    EXPECT_EQ(in[0], back[0]);
    EXPECT_EQ(in[1], back[1]);
}

}  // namespace
