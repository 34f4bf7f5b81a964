// Hash family contexts: state checks, re-use after dofinal and the parameters of init.
#include <gtest/gtest.h>

#include <cstring>

#include "modcrypto/gost3411.h"
#include "modcrypto/md.h"
#include "modcrypto/sha.h"
#include "modcrypto/streebog.h"
#include "test_support.h"

using mctest::Bytes;

namespace {

TEST(HashFamily, UpdateAndDofinalOnAllocatedButUninitialisedContextsAreRefused)
{
    uint8_t data[4] = {1, 2, 3, 4}, out[64];
    sha_1_ctx* s1 = sha_1_alloc();
    sha_224_ctx* s224 = sha_224_alloc();
    sha_256_ctx* s256 = sha_256_alloc();
    sha_384_ctx* s384 = sha_384_alloc();
    sha_512_ctx* s512 = sha_512_alloc();
    sha_3_ctx* s3 = sha_3_alloc();
    md_2_ctx* m2 = md_2_alloc();
    md_5_ctx* m5 = md_5_alloc();
    gost3411_ctx* g94 = gost3411_alloc();
    gost3411_2012_ctx* g12 = gost3411_2012_alloc();
    EXPECT_EQ(CR_ERR_BAD_OBJECT, sha_1_update(s1, data, 4));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, sha_1_dofinal(s1, out));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, sha_224_update(s224, data, 4));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, sha_256_dofinal(s256, out));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, sha_384_update(s384, data, 4));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, sha_512_dofinal(s512, out));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, sha_3_update(s3, data, 4));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, md_2_update(m2, data, 4));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, md_5_dofinal(m5, out));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, gost3411_update(g94, data, 4));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, gost3411_2012_update(g12, data, 4));
    // The tags keep the families apart: SHA-224 and SHA-256 share a layout, not a tag.
    EXPECT_EQ(CR_ERR_BAD_OBJECT, sha_224_init(reinterpret_cast<sha_224_ctx*>(s256)));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, sha_512_init(reinterpret_cast<sha_512_ctx*>(s384)));
    sha_1_free(s1);
    sha_224_free(s224);
    sha_256_free(s256);
    sha_384_free(s384);
    sha_512_free(s512);
    sha_3_free(s3);
    md_2_free(m2);
    md_5_free(m5);
    gost3411_free(g94);
    gost3411_2012_free(g12);
}

TEST(HashFamily, Sha3RefusesOtherSizesAndBytesAfterAPartialByte)
{
    sha_3_ctx* c = sha_3_alloc();
    EXPECT_EQ(CR_ERR_PARAM, sha_3_init(c, 320));
    ASSERT_EQ(CR_OK, sha_3_init(c, 256));
    const uint8_t f8 = 0xF8, more = 0x00;
    ASSERT_EQ(CR_OK, sha_3_update_bits(c, &f8, 5));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, sha_3_update(c, &more, 1));
    Bytes five_ones(32), expected(32);
    ASSERT_EQ(CR_OK, sha_3_dofinal(c, five_ones.data()));
    // The same five one-bits given as the low bits of a piece through absorb.
    const uint8_t low_ones = 0x1F;
    ASSERT_EQ(CR_OK, absorb(c, &low_ones, 5));
    ASSERT_EQ(CR_OK, sha_3_dofinal(c, expected.data()));
    EXPECT_EQ(expected, five_ones);
    sha_3_free(c);
}

TEST(HashFamily, Sha3PaddingAtEveryBitPositionOfTheLastBlock)
{
    // Lengths near the rate put the domain and padding bits at the end of a block or into a
    // second one; bit-wise input must agree with byte-wise input where both apply.
    for (int bits : {224, 256, 384, 512}) {
        const uint32_t rate_bytes = (1600 - 2 * static_cast<uint32_t>(bits)) / 8;
        for (uint32_t len = rate_bytes - 2; len <= rate_bytes + 1; len++) {
            Bytes data = mctest::random_bytes(len, len);
            sha_3_ctx* a = sha_3_alloc();
            sha_3_ctx* b = sha_3_alloc();
            sha_3_init(a, bits);
            sha_3_init(b, bits);
            Bytes da(bits / 8), db(bits / 8);
            ASSERT_EQ(CR_OK, sha_3_update(a, data.data(), len));
            ASSERT_EQ(CR_OK, sha_3_update_bits(b, data.data(), 8ull * len));
            sha_3_dofinal(a, da.data());
            sha_3_dofinal(b, db.data());
            EXPECT_EQ(da, db) << bits << " bits, " << len << " bytes";
            sha_3_free(a);
            sha_3_free(b);
        }
    }
}

Bytes gost94(const uint8_t* sbox, const Bytes& start, const Bytes& data)
{
    gost3411_ctx* c = gost3411_alloc();
    EXPECT_EQ(CR_OK, gost3411_init(c, sbox, start.data()));
    EXPECT_EQ(CR_OK, gost3411_update(c, data.data(), static_cast<uint32_t>(data.size())));
    Bytes out(32);
    EXPECT_EQ(CR_OK, gost3411_dofinal(c, out.data()));
    gost3411_free(c);
    return out;
}

TEST(HashFamily, Gost94SecondDofinalIsTheEmptyMessageWithTheSameStartVector)
{
    Bytes start = mctest::random_bytes(32, 40), data = mctest::random_bytes(45, 41);
    gost3411_ctx* c = gost3411_alloc();
    ASSERT_EQ(CR_OK, gost3411_init(c, SBOXS_DEFAULT_7, start.data()));
    ASSERT_EQ(CR_OK, gost3411_update(c, data.data(), 45));
    Bytes first(32), second(32);
    ASSERT_EQ(CR_OK, gost3411_dofinal(c, first.data()));
    ASSERT_EQ(CR_OK, gost3411_dofinal(c, second.data()));
    EXPECT_EQ(gost94(SBOXS_DEFAULT_7, start, data), first);
    EXPECT_EQ(gost94(SBOXS_DEFAULT_7, start, Bytes()), second);
    gost3411_free(c);
}

TEST(HashFamily, Gost94StartVectorAndSboxSetChangeTheDigest)
{
    Bytes zero(32, 0), other = mctest::random_bytes(32, 42), data = mctest::bytes_of("abc");
    Bytes base = gost94(SBOXS_DEFAULT_7, zero, data);
    EXPECT_NE(base, gost94(SBOXS_DEFAULT_7, other, data));
    EXPECT_NE(base, gost94(SBOXS_DEFAULT_1, zero, data));
    // The family writes H most significant byte first: the reverse of the published value
    // e74c52dd... of "a" (RFC-style printing, least significant byte first).
    Bytes a = gost94(SBOXS_DEFAULT_7, zero, mctest::bytes_of("a"));
    EXPECT_EQ("1130402fcfaaf1ef3c13e3173f105a715580f7c97900af37bf832128dd524ce7", mctest::to_hex(a));
}

TEST(HashFamily, StreebogRefusesOtherSizesAndKeepsItsState)
{
    gost3411_2012_ctx* c = gost3411_2012_alloc();
    EXPECT_EQ(CR_ERR_BAD_OBJECT, gost3411_2012_init(c, 2));
    ASSERT_EQ(CR_OK, gost3411_2012_init(c, 1));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, gost3411_2012_init(c, -1));
    EXPECT_EQ(1, c->size) << "a refused init leaves the context as it was";
    Bytes data = mctest::random_bytes(100, 43), one(64), two(64);
    ASSERT_EQ(CR_OK, gost3411_2012_update(c, data.data(), 0));
    ASSERT_EQ(CR_OK, gost3411_2012_update(c, data.data(), 100));
    ASSERT_EQ(CR_OK, gost3411_2012_dofinal(c, one.data()));
    ASSERT_EQ(CR_OK, gost3411_2012_update(c, data.data(), 100));
    ASSERT_EQ(CR_OK, gost3411_2012_dofinal(c, two.data()));
    EXPECT_EQ(one, two);
    gost3411_2012_free(c);
}

TEST(HashFamily, MdSecondDofinalIsTheEmptyDigest)
{
    md_2_ctx* m2 = md_2_alloc();
    md_5_ctx* m5 = md_5_alloc();
    ASSERT_EQ(CR_OK, md_2_init(m2));
    ASSERT_EQ(CR_OK, md_5_init(m5));
    const uint8_t sixteen[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    Bytes out(16);
    ASSERT_EQ(CR_OK, md_2_update(m2, sixteen, 16));
    ASSERT_EQ(CR_OK, md_2_dofinal(m2, out.data()));
    ASSERT_EQ(CR_OK, md_2_dofinal(m2, out.data()));
    EXPECT_EQ("8350e5a3e24c153df2275c9f80692773", mctest::to_hex(out));
    ASSERT_EQ(CR_OK, md_5_update(m5, sixteen, 16));
    ASSERT_EQ(CR_OK, md_5_dofinal(m5, out.data()));
    ASSERT_EQ(CR_OK, md_5_dofinal(m5, out.data()));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", mctest::to_hex(out));
    EXPECT_EQ(CR_OK, md_5_update(m5, sixteen, -5)) << "a negative length changes nothing";
    ASSERT_EQ(CR_OK, md_5_dofinal(m5, out.data()));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", mctest::to_hex(out));
    md_2_free(m2);
    md_5_free(m5);
}

}  // namespace
