// The digest object: handles, init rules, errors and byte order.
#include <gtest/gtest.h>

#include "hash_cases.h"

using mctest::Bytes;
using mctest::HashAlg;

namespace {

const std::vector<HashAlg>& all_algs()
{
    static const std::vector<HashAlg> algs = {
        {"GOST94-test", CR_ALG_GOST3411_94, 1}, {"GOST94-CryptoPro", CR_ALG_GOST3411_94, 7},
        {"GOST94-Z", CR_ALG_GOST3411_94, 8},    {"Streebog-256", CR_ALG_GOST3411_2012, 38},
        {"Streebog-512", CR_ALG_GOST3411_2012, 39}, {"MD2", CR_ALG_MD2, 0},
        {"MD5", CR_ALG_MD5, 0},                 {"SHA-1", CR_ALG_SHA1, 0},
        {"SHA-224", CR_ALG_SHA224, 0},          {"SHA-256", CR_ALG_SHA256, 0},
        {"SHA-384", CR_ALG_SHA384, 0},          {"SHA-512", CR_ALG_SHA512, 0},
        {"SHA3-224", CR_ALG_SHA3, 40},          {"SHA3-256", CR_ALG_SHA3, 41},
        {"SHA3-384", CR_ALG_SHA3, 42},          {"SHA3-512", CR_ALG_SHA3, 43},
    };
    return algs;
}

class DigestObject : public ::testing::Test {
protected:
    void SetUp() override { handle = digest_alloc(); ASSERT_NE(nullptr, handle); }
    void TearDown() override { EXPECT_EQ(CR_OK, digest_free(handle)); }

    Bytes finish()
    {
        Bytes out(64);
        uint32_t len = 0;
        EXPECT_EQ(CR_OK, digest_dofinal(handle, out.data(), &len));
        out.resize(len);
        return out;
    }

    cr_handle_t* handle = nullptr;
    const Bytes zero_start = Bytes(32, 0);
};

TEST_F(DigestObject, OutputLengths)
{
    const std::pair<HashAlg, uint32_t> expected[] = {
        {{"", 4, 7}, 32}, {{"", 5, 38}, 32}, {{"", 5, 39}, 64}, {{"", 13, 0}, 16}, {{"", 14, 0}, 16},
        {{"", 15, 0}, 20}, {{"", 16, 0}, 28}, {{"", 17, 0}, 32}, {{"", 18, 0}, 48}, {{"", 19, 0}, 64},
        {{"", 20, 40}, 28}, {{"", 20, 41}, 32}, {{"", 20, 42}, 48}, {{"", 20, 43}, 64}};
    for (const auto& [alg, len] : expected) {
        ASSERT_EQ(CR_OK, digest_init(handle, alg.algorithm, alg.param, zero_start.data(), 32));
        EXPECT_EQ(len, finish().size()) << "algorithm " << alg.algorithm << " parameter " << alg.param;
        EXPECT_EQ(len, digest_output_len(alg.algorithm, alg.param));
    }
}

TEST_F(DigestObject, UpdateBeforeAnyInitAnswersUnknownAlgorithm)
{
    const uint8_t b = 1;
    EXPECT_EQ(CR_ERR_ALGORITHM, digest_update(handle, &b, 1));
    uint32_t len = 0;
    uint8_t out[64];
    EXPECT_EQ(CR_ERR_ALGORITHM, digest_dofinal(handle, out, &len));
}

TEST_F(DigestObject, RefusedInitsKeepTheEarlierContextOnlyWhenCheckedFirst)
{
    Bytes data = mctest::bytes_of("abc");
    ASSERT_EQ(CR_OK, digest_init(handle, CR_ALG_SHA256, 0, nullptr, 0));
    ASSERT_EQ(CR_OK, digest_update(handle, data.data(), 3));
    // Checked before anything is freed: the SHA-256 context survives with its data.
    EXPECT_EQ(CR_ERR_PARAM, digest_init(handle, CR_ALG_GOST3411_94, 7, zero_start.data(), 16));
    EXPECT_EQ(CR_ERR_PARAM, digest_init(handle, CR_ALG_GOST3411_94, 9, zero_start.data(), 32));
    EXPECT_EQ(CR_ERR_PARAM, digest_init(handle, CR_ALG_GOST3411_94, 0, zero_start.data(), 32));
    EXPECT_EQ(CR_ERR_ALGORITHM, digest_init(handle, 21, 0, nullptr, 0));
    EXPECT_EQ(CR_ERR_ALGORITHM, digest_init(handle, CR_ALG_GOST28147, 0, nullptr, 0));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", mctest::to_hex(finish()));

    // A bad parameter found after the earlier context was released leaves no usable context.
    EXPECT_EQ(CR_ERR_PARAM, digest_init(handle, CR_ALG_GOST3411_2012, 40, nullptr, 0));
    EXPECT_EQ(CR_ERR_ALGORITHM, digest_update(handle, data.data(), 3));
    EXPECT_EQ(CR_ERR_PARAM, digest_init(handle, CR_ALG_SHA3, 44, nullptr, 0));
    EXPECT_EQ(CR_ERR_ALGORITHM, digest_update(handle, data.data(), 3));
    ASSERT_EQ(CR_OK, digest_init(handle, CR_ALG_SHA3, CR_PARAM_SHA3_256, nullptr, 0));
    ASSERT_EQ(CR_OK, digest_update(handle, data.data(), 3));
    EXPECT_EQ("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532", mctest::to_hex(finish()));
}

TEST_F(DigestObject, MessagesOneAfterAnotherEqualFreshObjects)
{
    Bytes first = mctest::random_bytes(77, 50), second = mctest::random_bytes(200, 51);
    for (const HashAlg& alg : all_algs()) {
        ASSERT_EQ(CR_OK, digest_init(handle, alg.algorithm, alg.param, zero_start.data(), 32));
        ASSERT_EQ(CR_OK, digest_update(handle, first.data(), 77));
        Bytes a = finish();
        ASSERT_EQ(CR_OK, digest_update(handle, second.data(), 200));
        Bytes b = finish();
        EXPECT_EQ(mctest::digest_once(alg, first), a) << alg.name;
        EXPECT_EQ(mctest::digest_once(alg, second), b) << alg.name;
        EXPECT_NE(a, b) << alg.name;
    }
}

TEST_F(DigestObject, Gost94IsHandedOutLeastSignificantByteFirst)
{
    // The standard prints H = fa ff 37 a6 ... c4 b1 for its 32-byte example (test set, zero start
    // vector); the object hands out those bytes in reverse order.
    Bytes msg = mctest::bytes_of("This is message, length=32 bytes");
    ASSERT_EQ(CR_OK, digest_init(handle, CR_ALG_GOST3411_94, 1, zero_start.data(), 32));
    ASSERT_EQ(CR_OK, digest_update(handle, msg.data(), 32));
    Bytes out = finish();
    Bytes standard = mctest::hex("faff37a615a816691cff3ef8b68ca247e09525f39f8119832eb81975d366c4b1");
    EXPECT_EQ(Bytes(standard.rbegin(), standard.rend()), out);
}

TEST(DigestObjectHandles, FreeOfUnknownOrNullHandleAndForeignClassLookups)
{
    EXPECT_EQ(CR_ERR_BAD_OBJECT, digest_free(nullptr));
    cr_handle_t* h = digest_alloc();
    ASSERT_NE(nullptr, h);
    int32_t real = h->id;
    h->id = real + 1000000;
    EXPECT_EQ(CR_ERR_BAD_OBJECT, digest_free(h)) << "nothing is freed for an unknown id";
    h->id = real;
    ctx_node_t* node = nullptr;
    EXPECT_EQ(CR_ERR_BAD_OBJECT, get_ctx(CR_CLASS_CIPHER, real, &node));
    EXPECT_EQ(nullptr, node);
    EXPECT_EQ(CR_OK, get_ctx(CR_CLASS_DIGEST, real, &node));
    EXPECT_EQ(CR_OK, digest_free(h));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, get_ctx(CR_CLASS_DIGEST, real, &node));
}

}  // namespace
