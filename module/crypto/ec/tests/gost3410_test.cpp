// GOST R 34.10 verification and keys: the examples of RFC 5832 and RFC 7091, signatures made by
// OpenSSL's GOST engine on every CryptoPro and TC26 parameter set, GOST R 34.10-94 signatures made
// with GMP, and the edge cases of the set-up, the comb records, compression and key agreement.
#include <gtest/gtest.h>

#include <memory>

#include "../../bigint/tests/gmp_words.h"
#include "modcrypto/gost3410.h"
#include "sets94.h"
#include "test_util.h"

namespace {

// The openssl command line with the GOST engine loaded for every algorithm.
std::string gostOpenssl()
{
    return std::string("OPENSSL_CONF=") + GOST_OPENSSL_CONF + " openssl";
}

struct Ctx2001Deleter {
    void operator()(gost3410ec_ctx *c) const { gost3410ec_free(c); }
};
struct Ctx2012Deleter {
    void operator()(gost3410ec_2012_ctx *c) const { gost3410ec_2012_free(c); }
};
using Ctx2001 = std::unique_ptr<gost3410ec_ctx, Ctx2001Deleter>;
using Ctx2012 = std::unique_ptr<gost3410ec_2012_ctx, Ctx2012Deleter>;

Bytes wordsToBytes(const uword_t *w, int n)
{
    Bytes b(n * sizeof(uword_t));
    int_to_bytes(w, n, b.data(), (int)b.size());
    return b;
}

// RFC 5832, section 7 (GOST R 34.10-2001 example on the test parameter set).
TEST(Gost3410_2001, Rfc5832Example)
{
    Bytes d = hexBytes("7A929ADE789BB9BE10ED359DD39A72C11B60961F49397EEE1D19CE9891EC3B28");
    Bytes X = hexBytes("7F2B49E270DB6D90D8595BEC458B50C58585BA1D4E9B788F6689DBD8E56FD80B");
    Bytes Y = hexBytes("26F1B489D6701DD185C8413A977B3CBBAF64D1C593D26627DFFB101A87FF77DA");
    Bytes e = hexBytes("2DFBC1B372D89A1188C09C52E0EEC61FCE52032AB1022E8E67ECE6672B043EE5");
    Bytes sig = concat(hexBytes("41AA28D2F1AB148280CD9ED56FEDA41974053554A42767B83AD043FD39DC0493"),
                       hexBytes("01456C64BA4642A1653C235A98A60249BCD6D3F746B631DF928014F6C5BF9C40"));
    const auto *params = &GOST3410EC_DEFAULT_PARAMS_1;
    Bytes gx(32), gy(32);
    ASSERT_EQ(gost3410ec_get_public_by_private(params, d.data(), gx.data(), gy.data()), 0);
    EXPECT_EQ(gx, X);
    EXPECT_EQ(gy, Y);

    Ctx2001 ctx(gost3410ec_alloc());
    ASSERT_EQ(gost3410ec_init_verify(ctx.get(), params, X.data(), Y.data()), 0);
    EXPECT_EQ(gost3410ec_verify(ctx.get(), e.data(), sig.data()), 0);
    for (size_t i : {0u, 31u, 32u, 63u}) {
        Bytes bad = sig;
        bad[i] ^= 0x10;
        EXPECT_EQ(gost3410ec_verify(ctx.get(), e.data(), bad.data()), CR_ERR_SIGNATURE) << "signature byte " << i;
    }
    Bytes badHash = e;
    badHash[5] ^= 1;
    EXPECT_EQ(gost3410ec_verify(ctx.get(), badHash.data(), sig.data()), CR_ERR_SIGNATURE);

    // the same with an 8-tooth comb of G and a 5-tooth comb of the key
    gost3410ec_opt_data *optG = nullptr, *optQ = nullptr;
    ASSERT_EQ(gost3410ec_params_opt_data_create(&optG, params, 7), 0);
    ASSERT_EQ(gost3410ec_publickey_opt_data_create(&optQ, params, X.data(), Y.data(), 4), 0);
    EXPECT_EQ(gost3410ec_opt_verify(ctx.get(), optG, optQ, e.data(), sig.data()), 0);
    EXPECT_EQ(gost3410ec_opt_verify(ctx.get(), optG, optQ, badHash.data(), sig.data()), CR_ERR_SIGNATURE);
    // a record made for another point is refused
    EXPECT_EQ(gost3410ec_opt_verify(ctx.get(), optQ, nullptr, e.data(), sig.data()), CR_ERR_PUBKEY_MISMATCH);
    gost3410ec_opt_data *empty = nullptr;
    ASSERT_EQ(gost3410ec_params_opt_data_create(&empty, params, 0), 0);
    EXPECT_EQ(empty->h, 0);
    EXPECT_EQ(gost3410ec_opt_verify(ctx.get(), empty, empty, e.data(), sig.data()), 0);
    gost3410ec_opt_data_destroy(optG);
    gost3410ec_opt_data_destroy(optQ);
    gost3410ec_opt_data_destroy(empty);
}

// RFC 7091, section 7.2 (GOST R 34.10-2012 example with the 512-bit test curve).
TEST(Gost3410_2012, Rfc7091Example)
{
    Bytes d = hexBytes("0BA6048AADAE241BA40936D47756D7C93091A0E8514669700EE7508E508B102072E8123B2200A0563322DAD2827E2714A2636B7BFD18AADFC62967821FA18DD4");
    Bytes X = hexBytes("115DC5BC96760C7B48598D8AB9E740D4C4A85A65BE33C1815B5C320C854621DD5A515856D13314AF69BC5B924C8B4DDFF75C45415C1D9DD9DD33612CD530EFE1");
    Bytes Y = hexBytes("37C7C90CD40B0F5621DC3AC1B751CFA0E2634FA0503B3D52639F5D7FB72AFD61EA199441D943FFE7F0C70A2759A3CDB84C114E1F9339FDF27F35ECA93677BEEC");
    Bytes e = hexBytes("3754F3CFACC9E0615C4F4A7C4D8DAB531B09B6F9C170C533A71D147035B0C5917184EE536593F4414339976C647C5D5A407ADEDB1D560C4FC6777D2972075B8C");
    Bytes sig = concat(
        hexBytes("2F86FA60A081091A23DD795E1E3C689EE512A3C82EE0DCC2643C78EEA8FCACD35492558486B20F1C9EC197C90699850260C93BCBCD9C5C3317E19344E173AE36"),
        hexBytes("1081B394696FFE8E6585E7A9362D26B6325F56778AADBC081C0BFBE933D52FF5823CE288E8C4F362526080DF7F70CE406A6EEB1F56919CB92A9853BDE73E5B4A"));
    const auto *params = &GOST3410EC_2012_DEFAULT_PARAMS_1;
    Bytes gx(64), gy(64);
    ASSERT_EQ(gost3410ec_2012_get_public_by_private(params, d.data(), gx.data(), gy.data()), 0);
    EXPECT_EQ(gx, X);
    EXPECT_EQ(gy, Y);
    Ctx2012 ctx(gost3410ec_2012_alloc());
    ASSERT_EQ(gost3410ec_2012_init_verify(ctx.get(), params, X.data(), Y.data()), 0);
    EXPECT_EQ(gost3410ec_2012_verify(ctx.get(), e.data(), sig.data()), 0);
    Bytes bad = sig;
    bad[100] ^= 4;
    EXPECT_EQ(gost3410ec_2012_verify(ctx.get(), e.data(), bad.data()), CR_ERR_SIGNATURE);
    gost3410ec_2012_opt_data *optG = nullptr;
    ASSERT_EQ(gost3410ec_2012_params_opt_data_create(&optG, params, 7), 0);
    EXPECT_EQ(gost3410ec_2012_opt_verify(ctx.get(), optG, nullptr, e.data(), sig.data()), 0);
    gost3410ec_2012_opt_data_destroy(optG);
}

struct EngineSet {
    const char *algorithm; // genpkey algorithm
    const char *paramset;
    const char *digest;
    int bytes;
    const void *record;
};

// Keys and signatures made by OpenSSL's GOST engine (signature s || r, digest read as a
// little-endian number); the private key must also give the engine's public key.
TEST(Gost3410, SignaturesOfTheGostEngineOnEveryParameterSet)
{
    const EngineSet sets[] = {
        {"gost2012_256", "A", "md_gost12_256", 32, &GOST3410EC_DEFAULT_PARAMS_2},
        {"gost2012_256", "B", "md_gost12_256", 32, &GOST3410EC_DEFAULT_PARAMS_3},
        {"gost2012_256", "C", "md_gost12_256", 32, &GOST3410EC_DEFAULT_PARAMS_4},
        {"gost2012_256", "TCA", "md_gost12_256", 32, &GOST3410EC_DEFAULT_PARAMS_6},
        {"gost2012_512", "A", "md_gost12_512", 64, &GOST3410EC_2012_DEFAULT_PARAMS_2},
        {"gost2012_512", "B", "md_gost12_512", 64, &GOST3410EC_2012_DEFAULT_PARAMS_3},
        {"gost2012_512", "C", "md_gost12_512", 64, &GOST3410EC_2012_DEFAULT_PARAMS_8},
    };
    ScratchDir dir;
    const auto key = dir.path() / "key.pem", data = dir.path() / "data.bin", sigFile = dir.path() / "sig.bin";
    for (const auto &set : sets) {
        SCOPED_TRACE(std::string(set.algorithm) + " " + set.paramset);
        const int n = set.bytes;
        runCommand(gostOpenssl() + " genpkey -algorithm " + set.algorithm + " -pkeyopt paramset:" + set.paramset +
                   " -out " + key.string() + " 2>&1");
        std::string text = runCommand(gostOpenssl() + " pkey -in " + key.string() + " -text -noout 2>&1");
        Bytes d = hexBytes(textField(text, "Private key:"), n);
        Bytes X = hexBytes(textField(text, "X:"), n), Y = hexBytes(textField(text, "Y:"), n);
        ASSERT_EQ(d.size(), (size_t)n) << text;
        for (int round = 0; round < 3; round++) {
            Bytes msg(37 + 100 * round, (uint8_t)(round * 7 + 1));
            writeFile(data, msg);
            runCommand(gostOpenssl() + " dgst -" + set.digest + " -sign " + key.string() + " -out " + sigFile.string() +
                       " " + data.string() + " 2>&1");
            Bytes engineSig = readFile(sigFile);
            ASSERT_EQ(engineSig.size(), (size_t)2 * n);
            runCommand(gostOpenssl() + " dgst -" + set.digest + " -binary -out " + (dir.path() / "digest.bin").string() +
                       " " + data.string() + " 2>&1");
            Bytes digest = readFile(dir.path() / "digest.bin");
            Bytes e(digest.rbegin(), digest.rend());
            Bytes sig(engineSig.begin() + n, engineSig.end()); // r
            sig.insert(sig.end(), engineSig.begin(), engineSig.begin() + n); // s
            Bytes bad = sig;
            bad[(size_t)(round * 13) % sig.size()] ^= 0x01;
            Bytes gx(n), gy(n);
            if (n == 32) {
                const auto *params = (const gost3410ec_int_params_t *)set.record;
                ASSERT_EQ(gost3410ec_get_public_by_private(params, d.data(), gx.data(), gy.data()), 0);
                Ctx2001 ctx(gost3410ec_alloc());
                ASSERT_EQ(gost3410ec_init_verify(ctx.get(), params, X.data(), Y.data()), 0);
                EXPECT_EQ(gost3410ec_verify(ctx.get(), e.data(), sig.data()), 0);
                EXPECT_EQ(gost3410ec_verify(ctx.get(), e.data(), bad.data()), CR_ERR_SIGNATURE);
            } else {
                const auto *params = (const gost3410ec_2012_params *)set.record;
                ASSERT_EQ(gost3410ec_2012_get_public_by_private(params, d.data(), gx.data(), gy.data()), 0);
                Ctx2012 ctx(gost3410ec_2012_alloc());
                ASSERT_EQ(gost3410ec_2012_init_verify(ctx.get(), params, X.data(), Y.data()), 0);
                EXPECT_EQ(gost3410ec_2012_verify(ctx.get(), e.data(), sig.data()), 0);
                EXPECT_EQ(gost3410ec_2012_verify(ctx.get(), e.data(), bad.data()), CR_ERR_SIGNATURE);
            }
            EXPECT_EQ(gx, X);
            EXPECT_EQ(gy, Y);
        }
    }
}

class Gost2001Edges : public ::testing::Test {
protected:
    const gost3410ec_int_params_t *params = &GOST3410EC_DEFAULT_PARAMS_1;
    Ctx2001 ctx{gost3410ec_alloc()};
    Bytes q = wordsToBytes(GOST3410EC_DEFAULT_PARAMS_1.q, GOST3410EC_WORDS);

    // A signature of hash value e made with private key d and nonce k (e, d, k below q).
    Bytes sign(const Mpz &d, const Mpz &k, const Mpz &e)
    {
        Bytes kb = hexBytes(k.hex(), 32), rx(32), ry(32);
        EXPECT_EQ(gost3410ec_get_public_by_private(params, kb.data(), rx.data(), ry.data()), 0);
        Mpz Q = toMpz(params->q, GOST3410EC_WORDS), r(toHex(rx).c_str()), s, t;
        mpz_mod(r.get(), r.get(), Q.get());
        mpz_mul(s.get(), r.get(), d.get());
        mpz_mul(t.get(), k.get(), e.get());
        mpz_add(s.get(), s.get(), t.get());
        mpz_mod(s.get(), s.get(), Q.get());
        return concat(hexBytes(r.hex(), 32), hexBytes(s.hex(), 32));
    }
};

TEST_F(Gost2001Edges, HashThatIsAMultipleOfQVerifiesAsOne)
{
    Mpz d("1234567890ABCDEF1234567890ABCDEF"), k("FEDCBA0987654321FEDCBA0987654321"), one("1");
    Bytes db = hexBytes(d.hex(), 32), X(32), Y(32);
    ASSERT_EQ(gost3410ec_get_public_by_private(params, db.data(), X.data(), Y.data()), 0);
    ASSERT_EQ(gost3410ec_init_verify(ctx.get(), params, X.data(), Y.data()), 0);
    Bytes sig = sign(d, k, one);
    EXPECT_EQ(gost3410ec_verify(ctx.get(), q.data(), sig.data()), 0);
    Bytes zero(32, 0);
    EXPECT_EQ(gost3410ec_verify(ctx.get(), zero.data(), sig.data()), 0);
    // r or s equal to 0 or to q are rejected before any curve arithmetic
    Bytes z32(32, 0);
    for (const Bytes &r : {z32, q}) {
        EXPECT_EQ(gost3410ec_verify(ctx.get(), zero.data(), concat(r, Bytes(sig.begin() + 32, sig.end())).data()),
                  CR_ERR_SIGNATURE);
        EXPECT_EQ(gost3410ec_verify(ctx.get(), zero.data(), concat(Bytes(sig.begin(), sig.begin() + 32), r).data()),
                  CR_ERR_SIGNATURE);
    }
}

TEST_F(Gost2001Edges, SetupErrorsAndState)
{
    Bytes gx = wordsToBytes(params->x, GOST3410EC_WORDS), gy = wordsToBytes(params->y, GOST3410EC_WORDS);
    Bytes p = wordsToBytes(params->p, GOST3410EC_WORDS), zero(32, 0), hash(32, 1), sig(64, 1);
    EXPECT_EQ(gost3410ec_verify(ctx.get(), hash.data(), sig.data()), CR_ERR_BAD_OBJECT) << "never set up";
    EXPECT_EQ(gost3410ec_init_verify(ctx.get(), params, p.data(), gy.data()), CR_ERR_GOST_PUB_X);
    EXPECT_EQ(gost3410ec_init_verify(ctx.get(), params, gx.data(), zero.data()), CR_ERR_GOST_PUB_Y);
    EXPECT_EQ(gost3410ec_init_verify(ctx.get(), params, gx.data(), p.data()), CR_ERR_GOST_PUB_Y);
    Bytes off = gy;
    off[31] ^= 1;
    EXPECT_EQ(gost3410ec_init_verify(ctx.get(), params, gx.data(), off.data()), CR_ERR_GOST_PUB_CURVE);
    EXPECT_EQ(gost3410ec_verify(ctx.get(), hash.data(), sig.data()), CR_ERR_BAD_OBJECT) << "after a failed set-up";
    gost3410ec_int_params_t broken = *params;
    broken.valid = 0;
    EXPECT_EQ(gost3410ec_init_verify(ctx.get(), &broken, gx.data(), gy.data()), CR_ERR_BAD_OBJECT);
    EXPECT_EQ(gost3410ec_init_verify(nullptr, params, gx.data(), gy.data()), CR_ERR_BAD_OBJECT);

    // the generator of CryptoPro C has x = 0: a valid public key
    const auto *c = &GOST3410EC_DEFAULT_PARAMS_4;
    Bytes cx = wordsToBytes(c->x, GOST3410EC_WORDS), cy = wordsToBytes(c->y, GOST3410EC_WORDS), packed(33), x2(32), y2(32);
    EXPECT_EQ(gost3410ec_init_verify(ctx.get(), c, cx.data(), cy.data()), 0);
    // ... but decompression refuses an X of 0
    ASSERT_EQ(gost3410ec_compress_public_key(c, cx.data(), cy.data(), packed.data()), 0);
    EXPECT_EQ(gost3410ec_decompress_public_key(c, packed.data(), x2.data(), y2.data()), CR_ERR_GOST_PUB_DECOMPRESS);
    gost3410ec_clear(ctx.get());
    EXPECT_EQ(gost3410ec_verify(ctx.get(), hash.data(), sig.data()), CR_ERR_BAD_OBJECT) << "after clear";
}

TEST_F(Gost2001Edges, PrivateKeyRange)
{
    Mpz qm1 = toMpz(params->q, GOST3410EC_WORDS);
    mpz_sub_ui(qm1.get(), qm1.get(), 1);
    Bytes X(32), Y(32), zero(32, 0), last = hexBytes(qm1.hex(), 32);
    EXPECT_EQ(gost3410ec_get_public_by_private(params, last.data(), X.data(), Y.data()), 0);
    // (q - 1) G = -G
    EXPECT_EQ(X, wordsToBytes(params->x, GOST3410EC_WORDS));
    EXPECT_EQ(gost3410ec_get_public_by_private(params, q.data(), X.data(), Y.data()), CR_ERR_PRIVKEY_RANGE);
    EXPECT_EQ(gost3410ec_get_public_by_private(params, zero.data(), X.data(), Y.data()), CR_ERR_PRIVKEY_RANGE);
}

TEST(Gost3410Keys, CompressionRoundTripOnEveryCurve)
{
    RandomWords rnd(5);
    const gost3410ec_int_params_t *sets[] = {&GOST3410EC_DEFAULT_PARAMS_1, &GOST3410EC_DEFAULT_PARAMS_2,
                                             &GOST3410EC_DEFAULT_PARAMS_3, &GOST3410EC_DEFAULT_PARAMS_4,
                                             &GOST3410EC_DEFAULT_PARAMS_5, &GOST3410EC_DEFAULT_PARAMS_6};
    for (const auto *set : sets)
        for (int round = 0; round < 4; round++) {
            Bytes d = wordsToBytes(rnd.number(GOST3410EC_WORDS).data(), GOST3410EC_WORDS);
            d[0] &= 0x3F;
            Bytes X(32), Y(32), packed(33), x2(32), y2(32);
            ASSERT_EQ(gost3410ec_get_public_by_private(set, d.data(), X.data(), Y.data()), 0);
            ASSERT_EQ(gost3410ec_compress_public_key(set, X.data(), Y.data(), packed.data()), 0);
            EXPECT_EQ(packed[0], Y[31] & 1);
            ASSERT_EQ(gost3410ec_decompress_public_key(set, packed.data(), x2.data(), y2.data()), 0);
            EXPECT_EQ(x2, X);
            EXPECT_EQ(y2, Y);
            packed[0] = 2;
            EXPECT_EQ(gost3410ec_decompress_public_key(set, packed.data(), x2.data(), y2.data()), CR_ERR_GOST_PUB_DECOMPRESS);
        }
    const auto *p512 = &GOST3410EC_2012_DEFAULT_PARAMS_8;
    Bytes d(64, 0x11), X(64), Y(64), packed(65), x2(64), y2(64);
    ASSERT_EQ(gost3410ec_2012_get_public_by_private(p512, d.data(), X.data(), Y.data()), 0);
    ASSERT_EQ(gost3410ec_2012_compress_public_key(p512, X.data(), Y.data(), packed.data()), 0);
    ASSERT_EQ(gost3410ec_2012_decompress_public_key(p512, packed.data(), x2.data(), y2.data()), 0);
    EXPECT_EQ(y2, Y);
}

TEST(Gost3410Keys, DiffieHellmanAgreesBothWays)
{
    const gost3410ec_int_params_t *sets[] = {&GOST3410EC_DEFAULT_PARAMS_2, &GOST3410EC_DEFAULT_PARAMS_6};
    for (const auto *set : sets) {
        Bytes d1(32, 0x21), d2(32, 0x37), X1(32), Y1(32), X2(32), Y2(32), k12(64), k21(64), x(32);
        d1[0] = d2[0] = 0x01;
        ASSERT_EQ(gost3410ec_get_public_by_private(set, d1.data(), X1.data(), Y1.data()), 0);
        ASSERT_EQ(gost3410ec_get_public_by_private(set, d2.data(), X2.data(), Y2.data()), 0);
        ASSERT_EQ(gost3410ec_dh_core(set, nullptr, d1.data(), X2.data(), Y2.data(), k12.data()), 0);
        ASSERT_EQ(gost3410ec_dh_core(set, nullptr, d2.data(), X1.data(), Y1.data(), k21.data()), 0);
        EXPECT_EQ(k12, k21);
        ASSERT_EQ(gost3410ec_dh(set, d1.data(), X2.data(), Y2.data(), x.data()), 0);
        EXPECT_EQ(x, Bytes(k12.begin(), k12.begin() + 32));
        gost3410ec_opt_data *opt = nullptr;
        ASSERT_EQ(gost3410ec_publickey_opt_data_create(&opt, set, X2.data(), Y2.data(), 7), 0);
        ASSERT_EQ(gost3410ec_opt_dh(set, opt, d1.data(), X2.data(), Y2.data(), x.data()), 0);
        EXPECT_EQ(x, Bytes(k12.begin(), k12.begin() + 32));
        EXPECT_EQ(gost3410ec_opt_dh(set, opt, d1.data(), X1.data(), Y1.data(), x.data()), CR_ERR_PUBKEY_MISMATCH);
        gost3410ec_opt_data_destroy(opt);
        Bytes offCurve = Y2;
        offCurve[31] ^= 1;
        EXPECT_EQ(gost3410ec_dh(set, d1.data(), X2.data(), offCurve.data(), x.data()), CR_ERR_KA_PEER);
        Bytes zero(32, 0);
        EXPECT_EQ(gost3410ec_dh(set, zero.data(), X2.data(), Y2.data(), x.data()), CR_ERR_PRIVKEY_RANGE);
    }
}

// Every built-in record a family accepts has its base point G on its curve and of order q:
// (q - 1) G = -G, so q G is the point at infinity. The 512-bit records that hold a 256-bit curve in
// the low half of each number are refused by the 512-bit functions, which would otherwise compute
// on another curve than the one the base point lies on.
TEST(Gost3410Keys, EveryBuiltInRecordHasItsBasePointOfOrderQ)
{
    auto minus_one = [](const uword_t *q, int n) {
        std::vector<uword_t> k(q, q + n);
        for (int i = n - 1; i >= 0 && k[i]-- == 0; i--) {
        }
        return wordsToBytes(k.data(), n);
    };
    auto negate_y = [](const uword_t *p, const uword_t *y, int n) {
        std::vector<uword_t> r(n);
        uword_t borrow = 0;
        for (int i = n - 1; i >= 0; i--) {
            uword_t d = p[i] - y[i] - borrow;
            borrow = (p[i] < y[i] || (p[i] == y[i] && borrow)) ? 1 : 0;
            r[i] = d;
        }
        return wordsToBytes(r.data(), n);
    };
    const gost3410ec_int_params_t *sets256[] = {&GOST3410EC_DEFAULT_PARAMS_1, &GOST3410EC_DEFAULT_PARAMS_2,
                                                &GOST3410EC_DEFAULT_PARAMS_3, &GOST3410EC_DEFAULT_PARAMS_4,
                                                &GOST3410EC_DEFAULT_PARAMS_5, &GOST3410EC_DEFAULT_PARAMS_6};
    for (size_t i = 0; i < std::size(sets256); i++) {
        const auto *set = sets256[i];
        const int n = GOST3410EC_WORDS;
        Bytes gx = wordsToBytes(set->x, n), gy = wordsToBytes(set->y, n), packed(33), X(32), Y(32);
        EXPECT_EQ(gost3410ec_compress_public_key(set, gx.data(), gy.data(), packed.data()), 0) << "number " << 18 + i;
        Bytes k = minus_one(set->q, n);
        ASSERT_EQ(gost3410ec_get_public_by_private(set, k.data(), X.data(), Y.data()), 0) << 18 + i;
        EXPECT_EQ(X, gx) << 18 + i;
        EXPECT_EQ(Y, negate_y(set->p, set->y, n)) << 18 + i;
    }
    const gost3410ec_2012_params *sets512[] = {
        &GOST3410EC_2012_DEFAULT_PARAMS_1, &GOST3410EC_2012_DEFAULT_PARAMS_2, &GOST3410EC_2012_DEFAULT_PARAMS_3,
        &GOST3410EC_2012_DEFAULT_PARAMS_4, &GOST3410EC_2012_DEFAULT_PARAMS_5, &GOST3410EC_2012_DEFAULT_PARAMS_6,
        &GOST3410EC_2012_DEFAULT_PARAMS_7, &GOST3410EC_2012_DEFAULT_PARAMS_8};
    for (size_t i = 0; i < std::size(sets512); i++) {
        const auto *set = sets512[i];
        const int number = 24 + static_cast<int>(i), n = GOST3410EC_2012_WORDS;
        const bool narrow = number >= 27 && number <= 30;
        Bytes gx = wordsToBytes(set->x, n), gy = wordsToBytes(set->y, n), packed(65), X(64), Y(64);
        Bytes k = minus_one(set->q, n);
        if (narrow) {
            EXPECT_EQ(gost3410ec_2012_compress_public_key(set, gx.data(), gy.data(), packed.data()), CR_ERR_BAD_OBJECT);
            EXPECT_EQ(gost3410ec_2012_get_public_by_private(set, k.data(), X.data(), Y.data()), CR_ERR_BAD_OBJECT);
            EXPECT_EQ(gost3410ec_2012_dh_core(set, nullptr, k.data(), gx.data(), gy.data(), packed.data()),
                      CR_ERR_BAD_OBJECT);
            gost3410ec_2012_ctx *ctx = gost3410ec_2012_alloc();
            EXPECT_EQ(gost3410ec_2012_init_verify(ctx, set, gx.data(), gy.data()), CR_ERR_BAD_OBJECT);
            gost3410ec_2012_free(ctx);
            continue;
        }
        EXPECT_EQ(gost3410ec_2012_compress_public_key(set, gx.data(), gy.data(), packed.data()), 0) << number;
        ASSERT_EQ(gost3410ec_2012_get_public_by_private(set, k.data(), X.data(), Y.data()), 0) << number;
        EXPECT_EQ(X, gx) << number;
        EXPECT_EQ(Y, negate_y(set->p, set->y, n)) << number;
    }
}

TEST(Gost3410Keys, CofactorsOfTheCurves)
{
    struct Case {
        const gost3410ec_int_params_t *set;
        uword_t h;
    } cases[] = {{&GOST3410EC_DEFAULT_PARAMS_1, 1}, {&GOST3410EC_DEFAULT_PARAMS_2, 1}, {&GOST3410EC_DEFAULT_PARAMS_6, 4}};
    for (const auto &c : cases) {
        uword_t h[GOST3410EC_WORDS];
        gost3410ec_get_cofactor(c.set->p, c.set->q, h);
        EXPECT_EQ(h[GOST3410EC_WORDS - 1], c.h);
        EXPECT_TRUE(int_is_zero(h, GOST3410EC_WORDS - 1));
    }
    uword_t h[GOST3410EC_2012_WORDS];
    gost3410ec_2012_get_cofactor(GOST3410EC_2012_DEFAULT_PARAMS_8.p, GOST3410EC_2012_DEFAULT_PARAMS_8.q, h);
    EXPECT_EQ(h[GOST3410EC_2012_WORDS - 1], 4u);
}

// GOST R 34.10-94 signatures made with GMP on every built-in group: r = (a^k mod p) mod q,
// s = (x r + k e) mod q.
TEST(Gost3410_94, SignaturesMadeWithGmpVerify)
{
    const gost3410_params *sets[] = {&GOST3410_DEFAULT_PARAMS_1, &GOST3410_DEFAULT_PARAMS_2, &GOST3410_DEFAULT_PARAMS_3,
                                     &GOST3410_DEFAULT_PARAMS_4, &GOST3410_DEFAULT_PARAMS_5, &GOST3410_DEFAULT_PARAMS_6,
                                     &GOST3410_DEFAULT_PARAMS_7, &GOST3410_DEFAULT_PARAMS_8, &GOST3410_DEFAULT_PARAMS_9};
    RandomWords rnd(94);
    struct Deleter {
        void operator()(gost3410_ctx *c) const { gost3410_free(c); }
    };
    std::unique_ptr<gost3410_ctx, Deleter> ctx(gost3410_alloc());
    for (int i = 0; i < 9; i++) {
        SCOPED_TRACE("set " + std::to_string(i + 1));
        Mpz a(kGroups94[i].a), p(kGroups94[i].p), q(kGroups94[i].q);
        ASSERT_EQ(toMpz(sets[i]->p, GOST3410_P_WORDS).hex(), p.hex());
        Mpz x = toMpz(rnd.number(GOST3410_Q_WORDS)), k = toMpz(rnd.number(GOST3410_Q_WORDS)), e = toMpz(rnd.number(GOST3410_Q_WORDS));
        mpz_mod(x.get(), x.get(), q.get());
        mpz_mod(k.get(), k.get(), q.get());
        mpz_add_ui(x.get(), x.get(), 1);
        mpz_add_ui(k.get(), k.get(), 1);
        Mpz y, r, s, t, em;
        mpz_powm(y.get(), a.get(), x.get(), p.get());
        mpz_powm(r.get(), a.get(), k.get(), p.get());
        mpz_mod(r.get(), r.get(), q.get());
        mpz_mod(em.get(), e.get(), q.get());
        mpz_mul(s.get(), x.get(), r.get());
        mpz_mul(t.get(), k.get(), em.get());
        mpz_add(s.get(), s.get(), t.get());
        mpz_mod(s.get(), s.get(), q.get());
        Bytes yb(128), xb = hexBytes(x.hex(), 32), eb = hexBytes(e.hex(), 32);
        ASSERT_EQ(gost3410_get_public_by_private(sets[i], xb.data(), yb.data()), 0);
        EXPECT_EQ(yb, hexBytes(y.hex(), 128));
        Bytes sig = concat(hexBytes(r.hex(), 32), hexBytes(s.hex(), 32));
        ASSERT_EQ(gost3410_init_verify(ctx.get(), sets[i], yb.data()), 0);
        EXPECT_EQ(gost3410_verify(ctx.get(), eb.data(), sig.data()), 0);
        sig[40] ^= 0x80;
        EXPECT_EQ(gost3410_verify(ctx.get(), eb.data(), sig.data()), CR_ERR_SIGNATURE);
    }
    Bytes one(128, 0);
    one[127] = 1;
    EXPECT_EQ(gost3410_init_verify(ctx.get(), sets[0], one.data()), CR_ERR_GOST94_PUBKEY);
    Bytes hash(32, 0), sig(64, 1);
    EXPECT_EQ(gost3410_verify(ctx.get(), hash.data(), sig.data()), CR_ERR_BAD_OBJECT);
}

} // namespace
