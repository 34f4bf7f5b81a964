#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/Gost3411.h"
#include "crypto/gost/IcryptoErrors.h"
#include "crypto/testing/OpensslTool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace icrypto;
using cryptotest::Bytes;
using cryptotest::toHex;

namespace {

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes hashOf(gost28147_params_id_t set, const Bytes& data, Endian endian, const Bytes& start = Bytes(32))
{
    const Gost28147Params params(set);
    Gost3411 hash(params, start);
    hash.update(data);
    return hash.dofinal(endian);
}

Bytes engineGost94(const Bytes& data)
{
    cryptotest::TempDir dir;
    cryptotest::writeFile(dir.file("in"), data);
    const std::string out = cryptotest::run("OPENSSL_CONF='" + cryptotest::engineConfig() +
                                            "' openssl dgst -md_gost94 '" + dir.file("in").string() + "'");
    return cryptotest::fromHex(out.substr(out.rfind("= ") + 2));
}

// RFC 5831, section 7.3 (GOST R 34.11-94 test parameter set, zero start vector) and the test-set
// values of the same examples widely published beside it, written as the RFC prints H: the order
// Endian 0 gives. (The empty message is left out: the value usually published beside these skips
// the final all-zero block that the standard hashes; the engine cross-check below covers it.)
struct Vector {
    std::string message;
    const char* digest;
};
const Vector RFC5831_TEST_SET[] = {
    {"This is message, length=32 bytes", "B1C466D37519B82E8319819FF32595E047A28CB6F83EFF1C6916A815A637FFFA"},
    {"Suppose the original message has length = 50 bytes",
     "471ABA57A60A770D3A76130635C1FBEA4EF14DE51F78B4AE57DD893B62F55208"},
    {"a", "D42C539E367C66E9C88A801F6649349C21871B4344C6A573F849FDCE62F314DD"},
    {"abc", "F3134348C44FB1B2A277729E2285EBB5CB5E0F29C975BC753B70497C06A4D51D"},
    {"message digest", "AD4434ECB18F2C99B60CBE59EC3D2469582B65273F48DE72DB2FDE16A4889A4D"},
    {std::string(128, 'U'), "53A3A3ED25180CEF0C1D85A074273E551C25660A87062A52D926A9E8FE5733A4"},
    {std::string(1000000, 'a'), "5C00CCC2734CDD3332D3D4749576E3C1A7DBAF0E7EA74E9FA602413C90A129FA"},
};

TEST(Gost3411Test, PublishedExamplesWithTheTestParameterSet)
{
    for (const auto& v : RFC5831_TEST_SET) {
        SCOPED_TRACE(v.message.substr(0, 60));
        const std::string coreOrder = toHex(cryptotest::reversed(cryptotest::fromHex(v.digest)));
        EXPECT_EQ(toHex(hashOf(GOST28147_PARAMS_R3411_TEST, text(v.message), ENDIAN_0)), v.digest);
        EXPECT_EQ(toHex(hashOf(GOST28147_PARAMS_R3411_TEST, text(v.message), ENDIAN_1)), coreOrder);
        EXPECT_EQ(toHex(gost3411Digest(text(v.message))), coreOrder);
    }
}

TEST(Gost3411Test, CryptoProSetMatchesTheEngineInEndianZero)
{
    // The engine's md_gost94 uses the CryptoPro parameter set and prints H in the order Endian 0 gives.
    for (size_t length : {0, 1, 31, 32, 33, 64, 100, 1000, 4097}) {
        SCOPED_TRACE(length);
        const Bytes data = cryptotest::pseudoRandomBytes(length, uint32_t(length) + 1);
        const Bytes engine = engineGost94(data);
        EXPECT_EQ(toHex(hashOf(GOST28147_PARAMS_R3411_CRYPTOPRO, data, ENDIAN_0)), toHex(engine));
        EXPECT_EQ(toHex(hashOf(GOST28147_PARAMS_R3411_CRYPTOPRO, data, ENDIAN_1)),
                  toHex(cryptotest::reversed(engine)));
    }
}

TEST(Gost3411Test, AnyEndianButZeroGivesTheCoreOrder)
{
    const Bytes data = text("abc");
    EXPECT_EQ(hashOf(GOST28147_PARAMS_R3411_TEST, data, Endian(7)), hashOf(GOST28147_PARAMS_R3411_TEST, data, ENDIAN_1));
}

TEST(Gost3411Test, PiecesAndRepeatedFinishes)
{
    const Gost28147Params params(GOST28147_PARAMS_R3411_CRYPTOPRO);
    const Bytes start = cryptotest::pseudoRandomBytes(32, 42);
    const Bytes data = cryptotest::pseudoRandomBytes(200, 43);
    Gost3411 hash(params, start);
    const Bytes emptyDigest = hash.dofinal(ENDIAN_1);
    hash.update(data);
    const Bytes whole = hash.dofinal(ENDIAN_1);
    EXPECT_EQ(toHex(hash.dofinal(ENDIAN_1)), toHex(emptyDigest)) << "a second finish hashes the empty message";
    for (size_t piece : {1, 7, 31, 32, 33, 64}) {
        hash.update({});
        for (size_t at = 0; at < data.size(); at += piece)
            hash.update(Bytes(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + piece))));
        hash.update({});
        EXPECT_EQ(toHex(hash.dofinal(ENDIAN_1)), toHex(whole)) << "pieces of " << piece;
    }
}

TEST(Gost3411Test, StartVectorAndParametersMatter)
{
    const Bytes data = text("abc");
    const Bytes zero = hashOf(GOST28147_PARAMS_R3411_TEST, data, ENDIAN_1);
    Bytes start(32);
    start[0] = 1;
    EXPECT_NE(hashOf(GOST28147_PARAMS_R3411_TEST, data, ENDIAN_1, start), zero);
    EXPECT_NE(hashOf(GOST28147_PARAMS_R3411_CRYPTOPRO, data, ENDIAN_1), zero);
    // Only the first 32 bytes of a longer start vector count.
    Bytes longer(40, 0);
    longer[35] = 9;
    EXPECT_EQ(hashOf(GOST28147_PARAMS_R3411_TEST, data, ENDIAN_1, longer), zero);
}

TEST(Gost3411Test, ShortStartVectorIsRefused)
{
    const Gost28147Params params(GOST28147_PARAMS_R3411_TEST);
    EXPECT_THROW(Gost3411(params, Bytes(31)), icrypto::Gost3411Error);
    EXPECT_THROW(Gost3411(params, Bytes()), icrypto::Gost3411Error);
}

TEST(Gost3411Test, ProceduralCodes)
{
    std::unique_ptr<gost28147_params, void (*)(gost28147_params*)> params(gost28147_params_alloc(),
                                                                          gost28147_params_free);
    std::unique_ptr<gost3411_ctx, void (*)(gost3411_ctx*)> ctx(digest_alloc(), digest_free);
    const uint8_t start[32] = {};
    uint8_t out[32];
    EXPECT_EQ(digest_update(ctx.get(), start, 3), CORE_NOT_READY);
    EXPECT_EQ(digest_dofinal(ctx.get(), out), CORE_NOT_READY);
    EXPECT_EQ(digest_init(ctx.get(), params.get(), start), CORE_NOT_READY) << "S-box context not filled";
    ASSERT_EQ(gost28147_params_init_default(params.get(), GOST28147_PARAMS_R3411_TEST), CORE_OK);
    EXPECT_EQ(digest_init(ctx.get(), reinterpret_cast<gost28147_params*>(ctx.get()), start), CORE_BAD_TAG);
    EXPECT_EQ(digest_init(reinterpret_cast<gost3411_ctx*>(params.get()), params.get(), start), CORE_BAD_TAG);
    ASSERT_EQ(digest_init(ctx.get(), params.get(), start), CORE_OK);
    params.reset(); // the context keeps its own copy of the tables
    EXPECT_EQ(digest_update(ctx.get(), reinterpret_cast<const uint8_t*>("abc"), 3), CORE_OK);
    EXPECT_EQ(digest_update(ctx.get(), nullptr, 0), CORE_OK);
    ASSERT_EQ(digest_dofinal(ctx.get(), out), CORE_OK);
    EXPECT_EQ(toHex(cryptotest::reversed(Bytes(out, out + 32))), RFC5831_TEST_SET[3].digest); // "abc"
}

} // namespace
