#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/Gost3410EC.h"
#include "crypto/gost/Gost3410ECContext.h"
#include "crypto/gost/IcryptoErrors.h"
#include "crypto/testing/OpensslTool.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

using namespace icrypto;
using cryptotest::Bytes;
using cryptotest::fromHex;
using cryptotest::toHex;

namespace {

using ContextHandle = std::unique_ptr<gost3410ec_ctx, void (*)(gost3410ec_ctx*)>;

Bytes concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes half(const Bytes& data, int which)
{
    return Bytes(data.begin() + 32 * which, data.begin() + 32 * (which + 1));
}

// RFC 5832, section 7.1: the example of GOST R 34.10-2001 on the test curve.
const Bytes RFC_D = fromHex("7A929ADE789BB9BE10ED359DD39A72C11B60961F49397EEE1D19CE9891EC3B28");
const Bytes RFC_QX = fromHex("7F2B49E270DB6D90D8595BEC458B50C58585BA1D4E9B788F6689DBD8E56FD80B");
const Bytes RFC_QY = fromHex("26F1B489D6701DD185C8413A977B3CBBAF64D1C593D26627DFFB101A87FF77DA");
const Bytes RFC_E = fromHex("2DFBC1B372D89A1188C09C52E0EEC61FCE52032AB1022E8E67ECE6672B043EE5");
const Bytes RFC_R = fromHex("41AA28D2F1AB148280CD9ED56FEDA41974053554A42767B83AD043FD39DC0493");
const Bytes RFC_S = fromHex("01456C64BA4642A1653C235A98A60249BCD6D3F746B631DF928014F6C5BF9C40");

struct PublicKey {
    Bytes x, y;
};

PublicKey publicOf(const gost3410ec_params* params, const Bytes& d)
{
    PublicKey key{Bytes(32), Bytes(32)};
    gost3410ec_get_public_by_private(params, d.data(), key.x.data(), key.y.data());
    return key;
}

Bytes curveNumber(const gost3410ec_params* params, int index)
{
    Bytes numbers[6] = {Bytes(32), Bytes(32), Bytes(32), Bytes(32), Bytes(32), Bytes(32)};
    EXPECT_EQ(gost3410ec_params_get(params, numbers[0].data(), numbers[1].data(), numbers[2].data(),
                                    numbers[3].data(), numbers[4].data(), numbers[5].data()),
              CORE_OK);
    return numbers[index];
}

TEST(Gost3410Rfc5832Test, PrivateKeyGivesThePublishedPublicKey)
{
    const Gost3410ECParamsiCrypto curve(GOST3410EC_PARAMS_TEST);
    const PublicKey key = publicOf(curve.get(), RFC_D);
    EXPECT_EQ(toHex(key.x), toHex(RFC_QX));
    EXPECT_EQ(toHex(key.y), toHex(RFC_QY));
}

TEST(Gost3410Rfc5832Test, PublishedSignatureVerifiesAndAnyChangedBitBreaksIt)
{
    const Gost3410ECParamsiCrypto curve(GOST3410EC_PARAMS_TEST);
    Gost3410ECSignVerify verifier(curve.get(), concat(RFC_QX, RFC_QY));
    const Bytes signature = concat(RFC_R, RFC_S);
    EXPECT_TRUE(verifier.verify(RFC_E, signature));
    for (size_t bit : {0, 7, 100, 255}) {
        Bytes hash = RFC_E;
        hash[bit / 8] ^= uint8_t(1 << (bit % 8));
        EXPECT_FALSE(verifier.verify(hash, signature)) << "hash bit " << bit;
    }
    for (size_t bit : {0, 9, 255, 256, 300, 511}) {
        Bytes changed = signature;
        changed[bit / 8] ^= uint8_t(1 << (bit % 8));
        EXPECT_FALSE(verifier.verify(RFC_E, changed)) << "signature bit " << bit;
    }
    EXPECT_FALSE(verifier.verify(RFC_E, concat(RFC_S, RFC_R))) << "halves exchanged";
}

TEST(Gost3410Rfc5832Test, SignaturesMadeHereVerify)
{
    const Gost3410ECParamsiCrypto curve(GOST3410EC_PARAMS_TEST);
    Prng prng;
    Gost3410ECSign signer(curve.get(), RFC_D, prng.get());
    Gost3410ECSignVerify verifier(curve.get(), concat(RFC_QX, RFC_QY));
    const Bytes first = signer.sign(RFC_E);
    const Bytes second = signer.sign(RFC_E);
    EXPECT_NE(first, second) << "each signature draws a fresh k";
    EXPECT_TRUE(verifier.verify(RFC_E, first));
    EXPECT_TRUE(verifier.verify(RFC_E, second));
}

// A key pair made by the engine on one CryptoPro curve: private key and public X, Y, big-endian.
struct EngineKey {
    cryptotest::TempDir dir;
    Bytes d, x, y;
    std::string pem() const { return dir.file("key.pem").string(); }
};

Bytes paddedHex(const std::string& text)
{
    return fromHex(std::string(64 - std::min<size_t>(64, text.size()), '0') + text);
}

std::unique_ptr<EngineKey> engineKey(const char* paramset)
{
    auto key = std::make_unique<EngineKey>();
    cryptotest::run("openssl genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:" + std::string(paramset) +
                    " -out '" + key->pem() + "' 2>/dev/null");
    const std::string text = cryptotest::run("openssl pkey -engine gost -in '" + key->pem() + "' -text -noout 2>/dev/null");
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("Private key: *([0-9A-Fa-f]+)")))
        throw std::runtime_error("no private key in: " + text);
    key->d = paddedHex(m[1]);
    if (!std::regex_search(text, m, std::regex("X: *([0-9A-Fa-f]+)")))
        throw std::runtime_error("no X in: " + text);
    key->x = paddedHex(m[1]);
    if (!std::regex_search(text, m, std::regex("Y: *([0-9A-Fa-f]+)")))
        throw std::runtime_error("no Y in: " + text);
    key->y = paddedHex(m[1]);
    return key;
}

// The engine reads the 32-byte digest as a little-endian number and writes signatures as s then r;
// here hashes are big-endian numbers and signatures r then s.
Bytes engineDigestOf(const Bytes& hash)
{
    return cryptotest::reversed(hash);
}
Bytes engineSignatureOf(const Bytes& signature)
{
    return concat(half(signature, 1), half(signature, 0));
}

bool engineVerifies(const EngineKey& key, const Bytes& hash, const Bytes& signature)
{
    cryptotest::writeFile(key.dir.file("hash"), engineDigestOf(hash));
    cryptotest::writeFile(key.dir.file("sig"), engineSignatureOf(signature));
    try {
        cryptotest::run("openssl pkeyutl -engine gost -verify -inkey '" + key.pem() + "' -in '" +
                        key.dir.file("hash").string() + "' -sigfile '" + key.dir.file("sig").string() +
                        "' >/dev/null 2>&1");
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

Bytes engineSigns(const EngineKey& key, const Bytes& hash)
{
    cryptotest::writeFile(key.dir.file("hash"), engineDigestOf(hash));
    cryptotest::run("openssl pkeyutl -engine gost -sign -inkey '" + key.pem() + "' -in '" +
                    key.dir.file("hash").string() + "' -out '" + key.dir.file("sig").string() + "' 2>/dev/null");
    return engineSignatureOf(cryptotest::readFile(key.dir.file("sig")));
}

class Gost3410EngineTest : public ::testing::TestWithParam<std::pair<const char*, gost3410ec_params_id_t>> {};

TEST_P(Gost3410EngineTest, KeysAndSignaturesAgreeWithTheEngine)
{
    const auto [paramset, curveId] = GetParam();
    const auto key = engineKey(paramset);
    const Gost3410ECParamsiCrypto curve(curveId);
    const PublicKey derived = publicOf(curve.get(), key->d);
    EXPECT_EQ(toHex(derived.x), toHex(key->x));
    EXPECT_EQ(toHex(derived.y), toHex(key->y));

    Prng prng;
    Gost3410ECSign signer(curve.get(), key->d, prng.get());
    Gost3410ECSignVerify verifier(curve.get(), concat(key->x, key->y));
    for (uint32_t seed : {1u, 2u, 3u}) {
        const Bytes hash = cryptotest::pseudoRandomBytes(32, seed * 17 + uint32_t(curveId));
        const Bytes ours = signer.sign(hash);
        EXPECT_TRUE(engineVerifies(*key, hash, ours)) << "signature made here, hash " << toHex(hash);
        const Bytes theirs = engineSigns(*key, hash);
        EXPECT_TRUE(verifier.verify(hash, theirs)) << "engine signature, hash " << toHex(hash);
        Bytes tampered = ours;
        tampered[40] ^= 0x10;
        EXPECT_FALSE(engineVerifies(*key, hash, tampered));
        EXPECT_FALSE(verifier.verify(hash, tampered));
    }
}

INSTANTIATE_TEST_SUITE_P(CryptoProCurves, Gost3410EngineTest,
                         ::testing::Values(std::make_pair("A", GOST3410EC_PARAMS_CRYPTOPRO_A),
                                           std::make_pair("B", GOST3410EC_PARAMS_CRYPTOPRO_B),
                                           std::make_pair("C", GOST3410EC_PARAMS_CRYPTOPRO_C)),
                         [](const auto& info) { return std::string(info.param.first); });

TEST(Gost3410Test, HashMultipleOfTheOrderSignsAsOne)
{
    for (auto id : {GOST3410EC_PARAMS_TEST, GOST3410EC_PARAMS_P256}) {
        const Gost3410ECParamsiCrypto curve(id);
        const Bytes d = cryptotest::pseudoRandomBytes(32, 77);
        Bytes dBelowQ = d;
        dBelowQ[0] &= 0x3F;
        const PublicKey key = publicOf(curve.get(), dBelowQ);
        Prng prng;
        Gost3410ECSign signer(curve.get(), dBelowQ, prng.get());
        Gost3410ECSignVerify verifier(curve.get(), concat(key.x, key.y));
        Bytes one(32);
        one[31] = 1;
        const Bytes q = curveNumber(curve.get(), 3);
        EXPECT_TRUE(verifier.verify(one, signer.sign(q))) << id;
        EXPECT_TRUE(verifier.verify(one, signer.sign(Bytes(32)))) << id;
        EXPECT_TRUE(verifier.verify(q, signer.sign(one))) << id;
    }
}

TEST(Gost3410Test, OutOfRangeSignaturesAreInvalidNotErrors)
{
    const Gost3410ECParamsiCrypto curve(GOST3410EC_PARAMS_TEST);
    Gost3410ECSignVerify verifier(curve.get(), concat(RFC_QX, RFC_QY));
    const Bytes q = curveNumber(curve.get(), 3);
    const Bytes zero(32);
    for (const Bytes& signature : {concat(zero, RFC_S), concat(RFC_R, zero), concat(q, RFC_S), concat(RFC_R, q),
                                   concat(Bytes(32, 0xFF), RFC_S)})
        EXPECT_FALSE(verifier.verify(RFC_E, signature)) << toHex(signature);
}

TEST(Gost3410Test, ClassesRefuseBadKeysAndShortBuffers)
{
    const Gost3410ECParamsiCrypto curve(GOST3410EC_PARAMS_TEST);
    const Bytes q = curveNumber(curve.get(), 3);
    const Bytes p = curveNumber(curve.get(), 0);
    Prng prng;
    EXPECT_THROW(Gost3410ECSign(curve.get(), Bytes(32), prng.get()), icrypto::Gost3410Error);
    EXPECT_THROW(Gost3410ECSign(curve.get(), q, prng.get()), icrypto::Gost3410Error);
    EXPECT_THROW(Gost3410ECSign(curve.get(), Bytes(31, 1), prng.get()), icrypto::Gost3410Error);
    Gost3410ECSign signer(curve.get(), RFC_D, prng.get());
    EXPECT_THROW(signer.sign(Bytes(31)), icrypto::Gost3410Error);
    EXPECT_EQ(signer.sign(RFC_E).size(), 64u) << "a short hash leaves the signer usable";

    Bytes badY = RFC_QY;
    badY[31] ^= 1;
    EXPECT_THROW(Gost3410ECSignVerify(curve.get(), concat(RFC_QX, Bytes(32))), icrypto::Gost3410VerifyError);
    EXPECT_THROW(Gost3410ECSignVerify(curve.get(), concat(RFC_QX, badY)), icrypto::Gost3410VerifyError);
    EXPECT_THROW(Gost3410ECSignVerify(curve.get(), concat(p, RFC_QY)), icrypto::Gost3410VerifyError);
    EXPECT_THROW(Gost3410ECSignVerify(curve.get(), Bytes(63)), icrypto::Gost3410VerifyError);
    Gost3410ECSignVerify verifier(curve.get(), concat(RFC_QX, RFC_QY));
    EXPECT_THROW(verifier.verify(Bytes(31), concat(RFC_R, RFC_S)), icrypto::Gost3410VerifyError);
    EXPECT_THROW(verifier.verify(RFC_E, Bytes(63)), icrypto::Gost3410VerifyError);
    EXPECT_TRUE(verifier.verify(RFC_E, concat(RFC_R, RFC_S)));
}

TEST(Gost3410Test, PublicKeyOfAnUnusablePrivateKeyOrRecord)
{
    const Gost3410ECParamsiCrypto curve(GOST3410EC_PARAMS_TEST);
    const Bytes q = curveNumber(curve.get(), 3);
    uint8_t x[32], y[32];
    EXPECT_THROW(gost3410ec_get_public_by_private(curve.get(), Bytes(32).data(), x, y), icrypto::InvalidPassword);
    EXPECT_THROW(gost3410ec_get_public_by_private(curve.get(), q.data(), x, y), icrypto::InvalidPassword);
    gost3410ec_params copy = *curve.get();
    copy.state = 0;
    try {
        gost3410ec_get_public_by_private(&copy, RFC_D.data(), x, y);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "context not ready");
    }
    copy.tag = 0;
    try {
        gost3410ec_get_public_by_private(&copy, RFC_D.data(), x, y);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "incorrect context");
    }
}

// The return codes of the procedural signature context, one row per refusal.
TEST(Gost3410Test, ProceduralCodes)
{
    const Gost3410ECParamsiCrypto curve(GOST3410EC_PARAMS_TEST);
    const Gost3410ECParamsiCrypto otherCurve(GOST3410EC_PARAMS_CRYPTOPRO_A);
    const Bytes q = curveNumber(curve.get(), 3);
    const Bytes p = curveNumber(curve.get(), 0);
    Prng prng;
    ContextHandle ctx(gost3410ec_alloc(), gost3410ec_free);
    ASSERT_NE(ctx, nullptr);
    gost3410ec_params notReady = *curve.get();
    notReady.state = 0;
    auto* alienCurve = reinterpret_cast<gost3410ec_params*>(ctx.get());
    auto* alienPrng = reinterpret_cast<prng_ctx*>(curve.get());
    uint8_t signature[64];
    Bytes badY = RFC_QY;
    badY[31] ^= 1;

    struct Row {
        const char* what;
        int code;
        int expected;
    };
    const Row rows[] = {
        {"sign before init", gost3410ec_sign(ctx.get(), RFC_E.data(), signature), CORE_NOT_READY},
        {"verify before init", gost3410ec_verify(ctx.get(), RFC_E.data(), signature), CORE_NOT_READY},
        {"record of another kind", gost3410ec_init_sign(ctx.get(), alienCurve, RFC_D.data(), prng.get()), CORE_BAD_TAG},
        {"generator of another kind", gost3410ec_init_sign(ctx.get(), curve.get(), RFC_D.data(), alienPrng), CORE_BAD_TAG},
        {"context of another kind",
         gost3410ec_init_sign(reinterpret_cast<gost3410ec_ctx*>(prng.get()), curve.get(), RFC_D.data(), prng.get()),
         CORE_BAD_TAG},
        {"record not valid", gost3410ec_init_sign(ctx.get(), &notReady, RFC_D.data(), prng.get()), CORE_NOT_READY},
        {"private key 0", gost3410ec_init_sign(ctx.get(), curve.get(), Bytes(32).data(), prng.get()), CORE_BAD_PRIVATE_KEY},
        {"private key q", gost3410ec_init_sign(ctx.get(), curve.get(), q.data(), prng.get()), CORE_BAD_PRIVATE_KEY},
        {"verify init, record not valid", gost3410ec_init_verify(ctx.get(), &notReady, RFC_QX.data(), RFC_QY.data()),
         CORE_NOT_READY},
        {"X = p", gost3410ec_init_verify(ctx.get(), curve.get(), p.data(), RFC_QY.data()), CORE_PUBLIC_X_RANGE},
        {"Y = 0", gost3410ec_init_verify(ctx.get(), curve.get(), RFC_QX.data(), Bytes(32).data()), CORE_PUBLIC_Y_RANGE},
        {"Y = p", gost3410ec_init_verify(ctx.get(), curve.get(), RFC_QX.data(), p.data()), CORE_PUBLIC_Y_RANGE},
        {"point off the curve", gost3410ec_init_verify(ctx.get(), curve.get(), RFC_QX.data(), badY.data()),
         CORE_PUBLIC_NOT_ON_CURVE},
        {"key of another curve", gost3410ec_init_verify(ctx.get(), otherCurve.get(), RFC_QX.data(), RFC_QY.data()),
         CORE_PUBLIC_NOT_ON_CURVE},
        {"verify init", gost3410ec_init_verify(ctx.get(), curve.get(), RFC_QX.data(), RFC_QY.data()), CORE_OK},
        {"sign while verifying", gost3410ec_sign(ctx.get(), RFC_E.data(), signature), CORE_NOT_READY},
        {"valid", gost3410ec_verify(ctx.get(), RFC_E.data(), concat(RFC_R, RFC_S).data()), CORE_OK},
        {"invalid", gost3410ec_verify(ctx.get(), RFC_E.data(), concat(RFC_S, RFC_R).data()), CORE_BAD_SIGNATURE},
        {"sign init", gost3410ec_init_sign(ctx.get(), curve.get(), RFC_D.data(), prng.get()), CORE_OK},
        {"verify while signing", gost3410ec_verify(ctx.get(), RFC_E.data(), concat(RFC_R, RFC_S).data()),
         CORE_NOT_READY},
        {"sign", gost3410ec_sign(ctx.get(), RFC_E.data(), signature), CORE_OK},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.code, row.expected) << row.what;

    prng.get()->state = 0;
    EXPECT_EQ(gost3410ec_init_sign(ctx.get(), curve.get(), RFC_D.data(), prng.get()), CORE_NOT_READY)
        << "caller's generator not usable";
    EXPECT_EQ(ctx->signReady, 1u) << "a refusal of the arguments changes nothing";
}

TEST(Gost3410Test, FailedInitialisationLeavesNothingBehind)
{
    const Gost3410ECParamsiCrypto curve(GOST3410EC_PARAMS_TEST);
    Prng prng;
    ContextHandle ctx(gost3410ec_alloc(), gost3410ec_free);
    ASSERT_EQ(gost3410ec_init_verify(ctx.get(), curve.get(), RFC_QX.data(), RFC_QY.data()), CORE_OK);
    ASSERT_EQ(gost3410ec_init_sign(ctx.get(), curve.get(), RFC_D.data(), prng.get()), CORE_OK);
    EXPECT_EQ(ctx->publicKey, nullptr) << "signing drops the public-key table";
    ASSERT_NE(ctx->prng, nullptr);
    const Bytes q = curveNumber(curve.get(), 3);
    EXPECT_EQ(gost3410ec_init_sign(ctx.get(), curve.get(), q.data(), prng.get()), CORE_BAD_PRIVATE_KEY);
    EXPECT_EQ(ctx->prng, nullptr);
    EXPECT_EQ(toHex(Bytes(reinterpret_cast<uint8_t*>(ctx->d), reinterpret_cast<uint8_t*>(ctx->d) + 32)), toHex(Bytes(32)));
    EXPECT_EQ(ctx->signReady + ctx->verifyReady, 0u);
}

TEST(Gost3410Test, SigningAgainReseedsTheOwnGenerator)
{
    const Gost3410ECParamsiCrypto curve(GOST3410EC_PARAMS_TEST);
    Prng prng;
    ContextHandle ctx(gost3410ec_alloc(), gost3410ec_free);
    ASSERT_EQ(gost3410ec_init_sign(ctx.get(), curve.get(), RFC_D.data(), prng.get()), CORE_OK);
    prng_ctx* own = ctx->prng;
    ASSERT_NE(own, nullptr);
    // Twins of the context's generator and of the caller's, as they stand now.
    const auto twinOf = [](const prng_ctx* original) {
        std::unique_ptr<prng_ctx, void (*)(prng_ctx*)> twin(prng_alloc(), prng_free);
        *twin->ctr = *original->ctr;
        std::copy(original->block, original->block + 32, twin->block);
        twin->position = original->position;
        twin->state = original->state;
        return twin;
    };
    auto ownTwin = twinOf(own);
    auto callersTwin = twinOf(prng.get());

    ASSERT_EQ(gost3410ec_init_sign(ctx.get(), curve.get(), RFC_D.data(), prng.get()), CORE_OK);
    EXPECT_EQ(ctx->prng, own) << "the generator is kept";
    // Expected: the caller's next 40 bytes mixed into the kept generator.
    Bytes seed(40);
    ASSERT_EQ(prng_next_bytes(callersTwin.get(), seed.data(), 40), CORE_OK);
    ASSERT_EQ(prng_update_seed(ownTwin.get(), seed.data(), 40), CORE_OK);
    Bytes fromOwn(64), expected(64);
    ASSERT_EQ(prng_next_bytes(ctx->prng, fromOwn.data(), 64), CORE_OK);
    ASSERT_EQ(prng_next_bytes(ownTwin.get(), expected.data(), 64), CORE_OK);
    EXPECT_EQ(toHex(fromOwn), toHex(expected));
    uint8_t signature[64];
    ASSERT_EQ(gost3410ec_sign(ctx.get(), RFC_E.data(), signature), CORE_OK);
    Gost3410ECSignVerify verifier(curve.get(), concat(RFC_QX, RFC_QY));
    EXPECT_TRUE(verifier.verify(RFC_E, Bytes(signature, signature + 64)));
}

TEST(Gost3410Test, VerificationAfterSigningKeepsTheBaseTableAndWipesTheKey)
{
    const Gost3410ECParamsiCrypto curve(GOST3410EC_PARAMS_TEST);
    Prng prng;
    ContextHandle ctx(gost3410ec_alloc(), gost3410ec_free);
    ASSERT_EQ(gost3410ec_init_sign(ctx.get(), curve.get(), RFC_D.data(), prng.get()), CORE_OK);
    uint8_t signature[64];
    ASSERT_EQ(gost3410ec_sign(ctx.get(), RFC_E.data(), signature), CORE_OK);
    const std::vector<uword_t> table(ctx->basePoint.pre.win,
                                     ctx->basePoint.pre.win + ECP_TABLE_WORDS(ECP_WIN_ENTRIES, CURVE_WORDS));
    // Poison the table: a rebuilt one would be correct again, a kept one stays poisoned.
    ctx->basePoint.pre.win[0] ^= 1;
    ASSERT_EQ(gost3410ec_init_verify(ctx.get(), curve.get(), RFC_QX.data(), RFC_QY.data()), CORE_OK);
    EXPECT_EQ(ctx->basePoint.pre.win[0], table[0] ^ 1) << "the same curve keeps its base-point table";
    EXPECT_EQ(toHex(Bytes(reinterpret_cast<uint8_t*>(ctx->d), reinterpret_cast<uint8_t*>(ctx->d) + 32)), toHex(Bytes(32)));
    EXPECT_EQ(ctx->prng, nullptr);

    const Gost3410ECParamsiCrypto otherCurve(GOST3410EC_PARAMS_CRYPTOPRO_A);
    const Bytes d(32, 0x11);
    const PublicKey key = publicOf(otherCurve.get(), d);
    ASSERT_EQ(gost3410ec_init_verify(ctx.get(), otherCurve.get(), key.x.data(), key.y.data()), CORE_OK);
    ASSERT_EQ(gost3410ec_init_verify(ctx.get(), curve.get(), RFC_QX.data(), RFC_QY.data()), CORE_OK);
    EXPECT_EQ(ctx->basePoint.pre.win[0], table[0]) << "another curve rebuilds it";
    EXPECT_EQ(gost3410ec_verify(ctx.get(), RFC_E.data(), signature), CORE_OK);
    gost3410ec_clear(ctx.get());
    EXPECT_EQ(gost3410ec_verify(ctx.get(), RFC_E.data(), signature), CORE_NOT_READY);
}

TEST(Gost3410Test, PrecomputationRecords)
{
    const Gost3410ECParamsiCrypto curve(GOST3410EC_PARAMS_TEST);
    const gost3410ec_params* params = curve.get();
    ContextHandle ctx(gost3410ec_alloc(), gost3410ec_free);
    ASSERT_EQ(gost3410ec_init_verify(ctx.get(), params, RFC_QX.data(), RFC_QY.data()), CORE_OK);
    const Bytes signature = concat(RFC_R, RFC_S);

    // A comb table of the base point made in a curve context of its own.
    constexpr int TEETH = 4;
    auto curveArithmetic = std::make_unique<ecp_ctx_t>();
    ecp_init(curveArithmetic.get(), params);
    std::vector<uword_t> comb(ECP_TABLE_WORDS(1 << TEETH, CURVE_WORDS));
    ASSERT_EQ(ecp_calc_comb_precomp(curveArithmetic.get(), params->x, params->y, TEETH, comb.data()), 0);
    gost3410ec_precomp base{PRECOMP_RECORD_TAG, {}, {}, comb.data(), TEETH, ecp_comb_spacing(CURVE_WORDS, TEETH)};
    std::copy(params->x, params->x + 8, base.x);
    std::copy(params->y, params->y + 8, base.y);
    EXPECT_EQ(gost3410ec_opt_verify(ctx.get(), &base, nullptr, RFC_E.data(), signature.data()), CORE_OK);

    gost3410ec_precomp empty{PRECOMP_RECORD_TAG, {}, {}, nullptr, 0, 0};
    EXPECT_EQ(gost3410ec_opt_verify(ctx.get(), &empty, &empty, RFC_E.data(), signature.data()), CORE_OK)
        << "a record without teeth is ignored";
    gost3410ec_precomp wrongTag = base;
    wrongTag.tag = 0;
    EXPECT_EQ(gost3410ec_opt_verify(ctx.get(), &wrongTag, nullptr, RFC_E.data(), signature.data()), CORE_BAD_TAG);
    EXPECT_EQ(gost3410ec_opt_verify(ctx.get(), nullptr, &base, RFC_E.data(), signature.data()),
              CORE_PRECOMP_MISMATCH) << "the base point's table given for the public key";
    EXPECT_EQ(gost3410ec_verify(ctx.get(), RFC_E.data(), signature.data()), CORE_OK) << "used for one call only";

    Prng prng;
    uint8_t made[64];
    ASSERT_EQ(gost3410ec_init_sign(ctx.get(), params, RFC_D.data(), prng.get()), CORE_OK);
    ASSERT_EQ(gost3410ec_opt_sign(ctx.get(), &base, RFC_E.data(), made), CORE_OK);
    Gost3410ECSignVerify verifier(params, concat(RFC_QX, RFC_QY));
    EXPECT_TRUE(verifier.verify(RFC_E, Bytes(made, made + 64)));
}

TEST(Gost3410Test, RandomBelowABound)
{
    Prng prng;
    const uint32_t small[8] = {0, 0, 0, 0, 0, 0, 0, 5};
    int seen[5] = {};
    for (int i = 0; i < 200; ++i) {
        uint32_t k[8];
        ASSERT_EQ(int_rand(prng.get(), small, 8, k), CORE_OK);
        ASSERT_TRUE(k[7] > 0 && k[7] < 5 && std::all_of(k, k + 7, [](uint32_t w) { return w == 0; })) << k[7];
        ++seen[k[7]];
    }
    for (int v = 1; v < 5; ++v)
        EXPECT_GT(seen[v], 10) << v;
    prng.get()->state = 0;
    uint32_t k[8];
    EXPECT_EQ(int_rand(prng.get(), small, 8, k), CORE_NOT_READY);
}

} // namespace
