// GOST 28147-89 contexts: state checks, block-length and overlap rules, streaming, key meshing,
// the MAC's short-message rule and the key wrap.
#include <gtest/gtest.h>

#include <cstring>

#include "modcrypto/gost28147.h"
#include "test_support.h"

using mctest::Bytes;

namespace {

const Bytes kKey = mctest::random_bytes(32, 1);
const Bytes kIv = mctest::random_bytes(8, 2);

Bytes ctr_once(const Bytes& data, int meshing, const uint8_t* sbox = SBOXS_DEFAULT_3)
{
    gost28147_ctr_ctx* c = gost28147_ctr_alloc();
    EXPECT_EQ(CR_OK, gost28147_ctr_init(c, sbox, kIv.data(), kKey.data(), meshing));
    Bytes out(data.size());
    EXPECT_EQ(CR_OK, gost28147_ctr_crypt(c, data.data(), out.data(), static_cast<uint32_t>(data.size())));
    gost28147_ctr_free(c);
    return out;
}

Bytes cfb_once(const Bytes& data, int decrypt, int meshing)
{
    gost28147_cfb_ctx* c = gost28147_cfb_alloc();
    EXPECT_EQ(CR_OK, gost28147_cfb_init(c, SBOXS_DEFAULT_3, decrypt, kIv.data(), kKey.data(), meshing));
    Bytes out(data.size());
    EXPECT_EQ(CR_OK, gost28147_cfb_crypt(c, data.data(), out.data(), static_cast<uint32_t>(data.size())));
    gost28147_cfb_free(c);
    return out;
}

Bytes mac_once(const Bytes& data, int meshing)
{
    gost28147_mac_ctx* c = gost28147_mac_alloc();
    EXPECT_EQ(CR_OK, gost28147_mac_init(c, SBOXS_DEFAULT_3, kKey.data(), meshing));
    Bytes out(4);
    EXPECT_EQ(CR_OK, gost28147_mac_update(c, data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(CR_OK, gost28147_mac_dofinal(c, out.data()));
    gost28147_mac_free(c);
    return out;
}

TEST(Gost89Modes, OperationsOnUninitialisedContextsAreRefused)
{
    uint8_t buf[16] = {0};
    gost28147_ecb_ctx* e = gost28147_ecb_alloc();
    gost28147_ctr_ctx* c = gost28147_ctr_alloc();
    gost28147_cfb_ctx* f = gost28147_cfb_alloc();
    gost28147_mac_ctx* m = gost28147_mac_alloc();
    EXPECT_EQ(CR_ERR_BAD_OBJECT, gost28147_ecb_crypt(e, buf, buf, 8));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, gost28147_ctr_crypt(c, buf, buf, 8));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, gost28147_cfb_crypt(f, buf, buf, 8));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, gost28147_mac_update(m, buf, 8));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, gost28147_mac_dofinal(m, buf));
    // A context of another kind carries another tag.
    EXPECT_EQ(CR_ERR_BAD_OBJECT, gost28147_ctr_init(reinterpret_cast<gost28147_ctr_ctx*>(m), SBOXS_DEFAULT_3,
                                                    kIv.data(), kKey.data(), 0));
    gost28147_ecb_free(e);
    gost28147_ctr_free(c);
    gost28147_cfb_free(f);
    gost28147_mac_free(m);
}

TEST(Gost89Modes, EcbLengthsAndBlockIndependence)
{
    gost28147_ecb_ctx* e = gost28147_ecb_alloc();
    ASSERT_EQ(CR_OK, gost28147_ecb_init(e, SBOXS_DEFAULT_3, 0, kKey.data()));
    Bytes data = mctest::random_bytes(40, 3), out(40), one(8);
    EXPECT_EQ(CR_OK, gost28147_ecb_crypt(e, data.data(), out.data(), 0));
    EXPECT_EQ(CR_ERR_BLOCK_LENGTH, gost28147_ecb_crypt(e, data.data(), out.data(), 12));
    for (uint32_t len : {8u, 16u, 24u, 32u, 40u}) {
        ASSERT_EQ(CR_OK, gost28147_ecb_crypt(e, data.data(), out.data(), len));
        for (uint32_t b = 0; b < len; b += 8) {
            ASSERT_EQ(CR_OK, gost28147_ecb_crypt(e, data.data() + b, one.data(), 8));
            EXPECT_EQ(0, memcmp(one.data(), out.data() + b, 8)) << "length " << len << " block " << b / 8;
        }
    }
    gost28147_ecb_free(e);
}

TEST(Gost89Modes, PartlyOverlappingBuffersAreRefusedTheSameBufferIsNot)
{
    Bytes buf = mctest::random_bytes(64, 4);
    Bytes expected = ctr_once(Bytes(buf.begin(), buf.begin() + 32), 0);
    gost28147_ctr_ctx* c = gost28147_ctr_alloc();
    ASSERT_EQ(CR_OK, gost28147_ctr_init(c, SBOXS_DEFAULT_3, kIv.data(), kKey.data(), 0));
    EXPECT_EQ(CR_ERR_OVERLAP, gost28147_ctr_crypt(c, buf.data(), buf.data() + 4, 32));
    ASSERT_EQ(CR_OK, gost28147_ctr_crypt(c, buf.data(), buf.data(), 32));
    EXPECT_EQ(0, memcmp(expected.data(), buf.data(), 32)) << "the refused call must not consume gamma";
    gost28147_ctr_free(c);

    gost28147_ecb_ctx* e = gost28147_ecb_alloc();
    ASSERT_EQ(CR_OK, gost28147_ecb_init(e, SBOXS_DEFAULT_3, 0, kKey.data()));
    EXPECT_EQ(CR_ERR_OVERLAP, gost28147_ecb_crypt(e, buf.data() + 8, buf.data(), 16));
    gost28147_ecb_free(e);
    gost28147_cfb_ctx* f = gost28147_cfb_alloc();
    ASSERT_EQ(CR_OK, gost28147_cfb_init(f, SBOXS_DEFAULT_3, 0, kIv.data(), kKey.data(), 0));
    EXPECT_EQ(CR_ERR_OVERLAP, gost28147_cfb_crypt(f, buf.data(), buf.data() + 1, 16));
    gost28147_cfb_free(f);
}

TEST(Gost89Modes, CounterModeDecryptsWithTheSameCall)
{
    Bytes data = mctest::random_bytes(3000, 5);
    for (int meshing : {0, 1}) EXPECT_EQ(data, ctr_once(ctr_once(data, meshing), meshing));
}

TEST(Gost89Modes, MeshingChangesTheGammaFromByte1024On)
{
    Bytes zeros(2048, 0);
    Bytes plain = ctr_once(zeros, 0), meshed = ctr_once(zeros, 1);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 1024, meshed.begin()));
    EXPECT_FALSE(std::equal(plain.begin() + 1024, plain.begin() + 1032, meshed.begin() + 1024));

    Bytes cfb_plain = cfb_once(zeros, 0, 0), cfb_meshed = cfb_once(zeros, 0, 1);
    EXPECT_TRUE(std::equal(cfb_plain.begin(), cfb_plain.begin() + 1024, cfb_meshed.begin()));
    EXPECT_FALSE(std::equal(cfb_plain.begin() + 1024, cfb_plain.begin() + 1032, cfb_meshed.begin() + 1024));

    Bytes data = mctest::random_bytes(1027, 6);
    EXPECT_NE(mac_once(data, 0), mac_once(data, 1)) << "the final partial block is MACed under the meshed key";
    Bytes first_k(data.begin(), data.begin() + 1024);
    EXPECT_EQ(mac_once(first_k, 0), mac_once(first_k, 1));
}

TEST(Gost89Modes, CfbRoundTripWithMeshing)
{
    Bytes data = mctest::random_bytes(2500, 7);
    for (int meshing : {0, 1}) {
        Bytes cipher = cfb_once(data, 0, meshing);
        EXPECT_NE(data, cipher);
        EXPECT_EQ(data, cfb_once(cipher, 1, meshing));
    }
}

TEST(Gost89Modes, MacOfShortMessagesIsOneCycleWithoutAnExtraBlock)
{
    EXPECT_EQ(Bytes(4, 0), mac_once(Bytes(), 0));
    gost_sbox_tables_t t;
    sbox_expand(SBOXS_DEFAULT_3, t);
    uint32_t keys[16];
    gost28147_key_schedule(kKey.data(), KEY_ORDER_MAC, 16, keys);
    for (size_t n = 1; n <= 8; n++) {
        Bytes data = mctest::random_bytes(n, static_cast<uint32_t>(10 + n));
        uint8_t block[8] = {0};
        memcpy(block, data.data(), n);
        uint32_t w[2];
        memcpy(w, block, 8);
        base_cycle8(w, w, keys, 64, t, nullptr);
        Bytes expected(4);
        memcpy(expected.data(), &w[0], 4);
        EXPECT_EQ(expected, mac_once(data, 0)) << n << " bytes";
    }
}

TEST(Gost89Modes, MacContextIsReadyForTheNextMessage)
{
    Bytes a = mctest::random_bytes(100, 8), b = mctest::random_bytes(17, 9);
    gost28147_mac_ctx* c = gost28147_mac_alloc();
    ASSERT_EQ(CR_OK, gost28147_mac_init(c, SBOXS_DEFAULT_3, kKey.data(), 0));
    Bytes out(4);
    ASSERT_EQ(CR_OK, gost28147_mac_update(c, a.data(), 100));
    ASSERT_EQ(CR_OK, gost28147_mac_dofinal(c, out.data()));
    EXPECT_EQ(mac_once(a, 0), out);
    ASSERT_EQ(CR_OK, gost28147_mac_update(c, b.data(), 17));
    ASSERT_EQ(CR_OK, gost28147_mac_dofinal(c, out.data()));
    EXPECT_EQ(mac_once(b, 0), out);
    gost28147_mac_free(c);
}

TEST(Gost89Modes, KeyWrapRoundTripAndEveryTamperedByteIsCaught)
{
    Bytes kek = mctest::random_bytes(32, 20), key = mctest::random_bytes(32, 21), ukm = mctest::random_bytes(8, 22);
    Bytes wrapped(GOST28147_WRAPPED_LEN);
    ASSERT_EQ(CR_OK, gost28147_key_wrap(SBOXS_DEFAULT_3, kek.data(), key.data(), ukm.data(), wrapped.data()));
    EXPECT_TRUE(std::equal(ukm.begin(), ukm.end(), wrapped.begin()));
    Bytes out(32, 0xAA);
    ASSERT_EQ(CR_OK, gost28147_key_unwrap(SBOXS_DEFAULT_3, kek.data(), wrapped.data(), out.data()));
    EXPECT_EQ(key, out);

    // The encrypted key is the ECB encryption under the KEK.
    gost28147_ecb_ctx* e = gost28147_ecb_alloc();
    ASSERT_EQ(CR_OK, gost28147_ecb_init(e, SBOXS_DEFAULT_3, 0, kek.data()));
    Bytes enc(32);
    ASSERT_EQ(CR_OK, gost28147_ecb_crypt(e, key.data(), enc.data(), 32));
    gost28147_ecb_free(e);
    EXPECT_TRUE(std::equal(enc.begin(), enc.end(), wrapped.begin() + 8));

    for (size_t i = 0; i < wrapped.size(); i++) {
        Bytes bad = wrapped;
        bad[i] ^= 0x01;
        Bytes untouched(32, 0x55);
        EXPECT_EQ(CR_ERR_UNWRAP_MAC, gost28147_key_unwrap(SBOXS_DEFAULT_3, kek.data(), bad.data(), untouched.data()))
            << "byte " << i;
        EXPECT_EQ(Bytes(32, 0x55), untouched);
    }
    Bytes other_kek = mctest::random_bytes(32, 23);
    EXPECT_EQ(CR_ERR_UNWRAP_MAC, gost28147_key_unwrap(SBOXS_DEFAULT_3, other_kek.data(), wrapped.data(), out.data()));
}

// Feeding a stream in any split gives the one-call result.
struct SplitCase {
    const char* name;
    std::vector<size_t> pieces;
};

class Gost89Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Gost89Split, AnySplitGivesTheOneCallResult)
{
    size_t total = 0;
    for (size_t p : GetParam().pieces) total += p;
    Bytes data = mctest::random_bytes(total, 30);
    for (int meshing : {0, 1}) {
        Bytes ctr_whole = ctr_once(data, meshing);
        Bytes cfb_whole = cfb_once(data, 0, meshing);
        Bytes cfb_plain = cfb_once(cfb_whole, 1, meshing);
        Bytes mac_whole = mac_once(data, meshing);

        gost28147_ctr_ctx* c = gost28147_ctr_alloc();
        gost28147_cfb_ctx* f = gost28147_cfb_alloc();
        gost28147_cfb_ctx* d = gost28147_cfb_alloc();
        gost28147_mac_ctx* m = gost28147_mac_alloc();
        gost28147_ctr_init(c, SBOXS_DEFAULT_3, kIv.data(), kKey.data(), meshing);
        gost28147_cfb_init(f, SBOXS_DEFAULT_3, 0, kIv.data(), kKey.data(), meshing);
        gost28147_cfb_init(d, SBOXS_DEFAULT_3, 1, kIv.data(), kKey.data(), meshing);
        gost28147_mac_init(m, SBOXS_DEFAULT_3, kKey.data(), meshing);
        Bytes ctr_out(total), cfb_out(total), dec_out(total), tag(4);
        size_t at = 0;
        for (size_t p : GetParam().pieces) {
            auto n = static_cast<uint32_t>(p);
            ASSERT_EQ(CR_OK, gost28147_ctr_crypt(c, data.data() + at, ctr_out.data() + at, n));
            ASSERT_EQ(CR_OK, gost28147_cfb_crypt(f, data.data() + at, cfb_out.data() + at, n));
            ASSERT_EQ(CR_OK, gost28147_cfb_crypt(d, cfb_whole.data() + at, dec_out.data() + at, n));
            ASSERT_EQ(CR_OK, gost28147_mac_update(m, data.data() + at, n));
            at += p;
        }
        ASSERT_EQ(CR_OK, gost28147_mac_dofinal(m, tag.data()));
        EXPECT_EQ(ctr_whole, ctr_out) << "meshing " << meshing;
        EXPECT_EQ(cfb_whole, cfb_out) << "meshing " << meshing;
        EXPECT_EQ(data, dec_out) << "meshing " << meshing;
        EXPECT_EQ(mac_whole, tag) << "meshing " << meshing;
        gost28147_ctr_free(c);
        gost28147_cfb_free(f);
        gost28147_cfb_free(d);
        gost28147_mac_free(m);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Splits, Gost89Split,
    ::testing::Values(SplitCase{"five_and_eight", {5, 8}}, SplitCase{"bytewise_17", std::vector<size_t>(17, 1)},
                      SplitCase{"around_blocks", {7, 1, 8, 9, 23, 24, 25}},
                      SplitCase{"across_meshing", {1000, 23, 2, 30, 1024, 3}},
                      SplitCase{"empty_pieces", {0, 13, 0, 1100, 0}}, SplitCase{"odd_pieces", {3, 333, 1021, 77, 999}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
