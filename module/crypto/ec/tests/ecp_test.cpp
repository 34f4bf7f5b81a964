// Point arithmetic against an affine reference computed with GMP, on every built-in curve shape
// (special-form and Montgomery fields, a = -3 and general a, 3 to 9 words).
#include <gtest/gtest.h>

#include <memory>

#include "../../bigint/tests/gmp_words.h"
#include "curves.h"
#include "modcrypto/ecp.h"
#include "modcrypto/gost3410_cofactor.h"

namespace {

struct RefPoint {
    Mpz x, y;
    bool inf = true;
};

struct RefCurve {
    Mpz p, a, b, q;
    RefPoint g;

    RefPoint add(const RefPoint &P, const RefPoint &Q) const
    {
        if (P.inf)
            return Q;
        if (Q.inf)
            return P;
        Mpz l, t, u;
        if (mpz_cmp(P.x.get(), Q.x.get()) == 0) {
            mpz_add(t.get(), P.y.get(), Q.y.get());
            mpz_mod(t.get(), t.get(), p.get());
            if (mpz_sgn(t.get()) == 0)
                return RefPoint{};
            mpz_mul(l.get(), P.x.get(), P.x.get());
            mpz_mul_ui(l.get(), l.get(), 3);
            mpz_add(l.get(), l.get(), a.get());
            mpz_mul_ui(t.get(), P.y.get(), 2);
        } else {
            mpz_sub(l.get(), Q.y.get(), P.y.get());
            mpz_sub(t.get(), Q.x.get(), P.x.get());
        }
        mpz_mod(t.get(), t.get(), p.get());
        mpz_invert(t.get(), t.get(), p.get());
        mpz_mul(l.get(), l.get(), t.get());
        mpz_mod(l.get(), l.get(), p.get());
        RefPoint R;
        R.inf = false;
        mpz_mul(u.get(), l.get(), l.get());
        mpz_sub(u.get(), u.get(), P.x.get());
        mpz_sub(u.get(), u.get(), Q.x.get());
        mpz_mod(R.x.get(), u.get(), p.get());
        mpz_sub(u.get(), P.x.get(), R.x.get());
        mpz_mul(u.get(), u.get(), l.get());
        mpz_sub(u.get(), u.get(), P.y.get());
        mpz_mod(R.y.get(), u.get(), p.get());
        return R;
    }

    RefPoint mul(const Mpz &k, const RefPoint &P) const
    {
        RefPoint R;
        for (long i = (long)mpz_sizeinbase(k.get(), 2) - 1; i >= 0; i--) {
            R = add(R, R);
            if (mpz_tstbit(k.get(), i))
                R = add(R, P);
        }
        return R;
    }
};

struct Curve {
    RefCurve ref;
    std::unique_ptr<ecp_ctx_t> ctx = std::make_unique<ecp_ctx_t>();
    int n = 0;
};

void loadCurve(const CurveHex &c, Curve &out)
{
    out.n = c.bits / kWordBits;
    out.ref.p = Mpz(c.p);
    out.ref.a = Mpz(c.a);
    out.ref.b = Mpz(c.b);
    out.ref.q = Mpz(c.q);
    out.ref.g.x = Mpz(c.x);
    out.ref.g.y = Mpz(c.y);
    out.ref.g.inf = false;
    Words p = toWords(out.ref.p, out.n), a = toWords(out.ref.a, out.n), b = toWords(out.ref.b, out.n);
    ecp_init_curve(out.ctx.get(), p.data(), a.data(), b.data(), out.n);
}

ecpoint_t plainPoint(const RefPoint &P, int n)
{
    ecpoint_t e{};
    if (!P.inf) {
        Words x = toWords(P.x, n), y = toWords(P.y, n);
        std::copy(x.begin(), x.end(), e.X);
        std::copy(y.begin(), y.end(), e.Y);
    }
    e.Z[n - 1] = 1;
    return e;
}

void expectPoint(const ecpoint_t &got, const RefPoint &want, int n, const std::string &what)
{
    Words gx(got.X, got.X + n), gy(got.Y, got.Y + n);
    if (want.inf) {
        EXPECT_TRUE(int_is_zero(gx.data(), n) && int_is_zero(gy.data(), n)) << what << ": expected infinity";
        return;
    }
    EXPECT_EQ(gx, toWords(want.x, n)) << what;
    EXPECT_EQ(gy, toWords(want.y, n)) << what;
}

Mpz randomScalar(RandomWords &rnd, const Mpz &q, int n)
{
    Mpz k = toMpz(rnd.number(n));
    mpz_mod(k.get(), k.get(), q.get());
    return k;
}

TEST(CurvePoints, ReductionKindsOfTheCurveFields)
{
    struct Kind {
        const char *name;
        int kind;
    } kinds[] = {{"gost2001-test", GFP_CRANDALL_KPC}, {"cryptopro-a", GFP_CRANDALL_KMC}, {"cryptopro-b", GFP_CRANDALL_KPC},
                 {"cryptopro-c", GFP_MONTGOMERY},    {"tc26-256-a", GFP_CRANDALL_KMC},  {"tc26-512-a", GFP_MONTGOMERY},
                 {"P-256", GFP_MONTGOMERY},          {"P-521", GFP_MONTGOMERY}};
    for (const auto &k : kinds)
        for (const auto &c : kCurves)
            if (std::string(c.name) == k.name) {
                Curve cv;
                loadCurve(c, cv);
                EXPECT_EQ(cv.ctx->field.kind, k.kind) << c.name;
            }
}

TEST(CurvePoints, MultiplicationsMatchTheAffineReference)
{
    RandomWords rnd(0xEC);
    for (const auto &c : kCurves) {
        SCOPED_TRACE(c.name);
        Curve cv;
        loadCurve(c, cv);
        const int n = cv.n;
        ecp_ctx_t *ctx = cv.ctx.get();
        ecpoint_t G = plainPoint(cv.ref.g, n), R;
        EXPECT_TRUE(ecp_is_on_curve(ctx, G.X, G.Y));
        Words bad(G.Y, G.Y + n);
        bad[n - 1] ^= 1;
        EXPECT_FALSE(ecp_is_on_curve(ctx, G.X, bad.data()));
        EXPECT_EQ(ctx->a_is_minus3 != 0, [&] {
            Mpz t;
            mpz_add_ui(t.get(), cv.ref.a.get(), 3);
            return mpz_cmp(t.get(), cv.ref.p.get()) == 0;
        }());

        Words q = toWords(cv.ref.q, n), zero(n, 0), one(n, 0);
        one[n - 1] = 1;
        ecp_multiply(ctx, &G, q.data(), &R);
        expectPoint(R, RefPoint{}, n, "q G");
        ecp_multiply(ctx, &G, zero.data(), &R);
        expectPoint(R, RefPoint{}, n, "0 G");
        ecp_multiply(ctx, &G, one.data(), &R);
        expectPoint(R, cv.ref.g, n, "1 G");

        std::vector<uword_t> winG(ECP_TABLE_WORDS(ECP_WIN_ENTRIES, n)), winQ(ECP_TABLE_WORDS(ECP_WIN_ENTRIES, n));
        std::vector<uword_t> combG(ECP_TABLE_WORDS(1 << 6, n));
        std::vector<int32_t> nafG(ECP_NAF_DIGITS(n)), nafQ(ECP_NAF_DIGITS(n));
        ASSERT_EQ(ecp_calc_win_precomp(ctx, G.X, G.Y, ECP_WINDOW, winG.data()), 0);
        ASSERT_EQ(ecp_calc_comb_precomp(ctx, G.X, G.Y, 6, combG.data()), 0);
        EXPECT_TRUE(int_is_zero(combG.data(), 2 * n)) << "comb entry 0 is (0, 0)";
        ecp_precomp_t pg{winG.data(), nafG.data(), nullptr, 0, 0};
        ecp_precomp_t pc{nullptr, nullptr, combG.data(), 6, ecp_comb_spacing(n, 6)};

        for (int round = 0; round < 4; round++) {
            Mpz k1 = randomScalar(rnd, cv.ref.q, n), k2 = randomScalar(rnd, cv.ref.q, n), d = randomScalar(rnd, cv.ref.q, n);
            RefPoint Q = cv.ref.mul(d, cv.ref.g);
            ecpoint_t Qe = plainPoint(Q, n);
            ASSERT_EQ(ecp_calc_win_precomp(ctx, Qe.X, Qe.Y, ECP_WINDOW, winQ.data()), 0);
            ecp_precomp_t pq{winQ.data(), nafQ.data(), nullptr, 0, 0};
            Words w1 = toWords(k1, n), w2 = toWords(k2, n), wd = toWords(d, n);

            ecp_multiply(ctx, &G, wd.data(), &R);
            expectPoint(R, Q, n, "d G");
            RefPoint want = cv.ref.add(cv.ref.mul(k1, cv.ref.g), cv.ref.mul(k2, Q));
            ecp_dual_multiply(ctx, &pg, w1.data(), &pq, w2.data(), &R);
            expectPoint(R, want, n, "window + window");
            ecp_dual_multiply(ctx, &pc, w1.data(), &pq, w2.data(), &R);
            expectPoint(R, want, n, "comb + window");
            ecp_dual_multiply(ctx, &pc, w1.data(), nullptr, nullptr, &R);
            expectPoint(R, cv.ref.mul(k1, cv.ref.g), n, "comb alone");
        }
        ecp_dual_multiply(ctx, nullptr, nullptr, nullptr, nullptr, &R);
        expectPoint(R, RefPoint{}, n, "no precomputation");
        ecp_dual_multiply(ctx, &pg, zero.data(), &pc, zero.data(), &R);
        expectPoint(R, RefPoint{}, n, "zero scalars");
    }
}

TEST(CurvePoints, AdditionEdgeCases)
{
    Curve cv;
    loadCurve(kCurves[0], cv);
    const int n = cv.n;
    ecp_ctx_t *ctx = cv.ctx.get();
    const gfp_ctx_t *f = &ctx->field;
    ecpoint_t P{}, R;
    gfp_to_internal_domain(f, toWords(cv.ref.g.x, n).data(), P.X);
    gfp_to_internal_domain(f, toWords(cv.ref.g.y, n).data(), P.Y);
    std::copy(gfp_unit(f), gfp_unit(f) + n, P.Z);

    ecp_add_point(ctx, &P, P.X, P.Y, -1, &R); // P - P
    EXPECT_TRUE(int_is_zero(R.X, n) && int_is_zero(R.Y, n));
    ecp_add_point(ctx, &P, P.X, P.Y, 1, &R); // P + P = 2P
    ecp_point_to_affine(ctx, &R);
    ecpoint_t D;
    ecp_double_point(ctx, &P, &D);
    ecp_point_to_affine(ctx, &D);
    EXPECT_TRUE(int_equals(R.X, D.X, n) && int_equals(R.Y, D.Y, n));
    ecpoint_t Y0 = P;
    std::fill(Y0.Y, Y0.Y + n, 0);
    ecp_double_point(ctx, &Y0, &R);
    EXPECT_TRUE(int_is_zero(R.X, n) && int_is_zero(R.Y, n)) << "doubling a point with Y = 0";
    Words zero(n, 0);
    ecp_add_point(ctx, &P, zero.data(), zero.data(), 1, &R);
    EXPECT_TRUE(int_equals(R.X, P.X, n) && int_equals(R.Y, P.Y, n)) << "adding the (0, 0) entry";
}

TEST(CurvePoints, HasseCofactors)
{
    // 1 for the prime-order CryptoPro curve, 4 for the TC26 curves with cofactor 4
    struct Case {
        const char *name;
        unsigned h;
    } cases[] = {{"cryptopro-a", 1}, {"gost2001-test", 1}, {"tc26-256-a", 4}, {"tc26-512-c", 4}, {"P-521", 1}};
    for (const auto &c : cases)
        for (const auto &curve : kCurves)
            if (std::string(curve.name) == c.name) {
                int n = curve.bits / kWordBits;
                Words p = toWords(Mpz(curve.p), n), q = toWords(Mpz(curve.q), n), h(n);
                if (curve.bits == 256)
                    gost3410ec_get_cofactor(p.data(), q.data(), h.data());
                else if (curve.bits == 512)
                    gost3410ec_2012_get_cofactor(p.data(), q.data(), h.data());
                else
                    ec_hasse_cofactor(p.data(), q.data(), n, h.data());
                Words want(n, 0);
                want[n - 1] = c.h;
                EXPECT_EQ(h, want) << c.name;
            }
}

#if UWORD_BITS == 32
// The core library's form of the curve set-up reads p, a and b from its 256-bit curve record.
TEST(CurvePoints, CoreCurveRecordSetUp)
{
    const CurveHex &c = kCurves[1]; // CryptoPro A
    struct Record {
        uint32_t tag;
        uint32_t p[8], a[8], b[8], q[8], x[8], y[8];
        uint32_t state;
    } rec{};
    rec.tag = 0x52525252;
    Words p = toWords(Mpz(c.p), 8), a = toWords(Mpz(c.a), 8), b = toWords(Mpz(c.b), 8);
    std::copy(p.begin(), p.end(), rec.p);
    std::copy(a.begin(), a.end(), rec.a);
    std::copy(b.begin(), b.end(), rec.b);
    auto fromRecord = std::make_unique<ecp_ctx_t>(), direct = std::make_unique<ecp_ctx_t>();
    ecp_init(fromRecord.get(), &rec);
    ecp_init_curve(direct.get(), p.data(), a.data(), b.data(), 8);
    EXPECT_EQ(fromRecord->field.kind, GFP_CRANDALL_KMC);
    EXPECT_TRUE(int_equals(fromRecord->b, direct->b, 8));
    EXPECT_EQ(fromRecord->a_is_minus3, 1);
    Words x = toWords(Mpz(c.x), 8), y = toWords(Mpz(c.y), 8);
    EXPECT_TRUE(ecp_is_on_curve(fromRecord.get(), x.data(), y.data()));
}
#endif

} // namespace
