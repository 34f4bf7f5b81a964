// Prime-field arithmetic against GMP for every length and every reduction kind.
#include <gtest/gtest.h>

#include <memory>

#include "gmp_words.h"
#include "modcrypto/gfp.h"

namespace {

struct Field {
    std::unique_ptr<gfp_ctx_t> ctx = std::make_unique<gfp_ctx_t>();
    Mpz p, R;
    int n = 0;
};

Mpz randomPrime(RandomWords &rnd, int n, int bits)
{
    for (;;) {
        Words w = rnd.full(n);
        int_truncate(w.data(), n, bits);
        w[n - 1 - (bits - 1) / kWordBits] |= (uword_t)1 << ((bits - 1) % kWordBits);
        Mpz p;
        mpz_nextprime(p.get(), toMpz(w).get());
        if (mpz_sizeinbase(p.get(), 2) == (size_t)bits)
            return p;
    }
}

void makeField(Field &f, const Mpz &p, int n, int montgomery)
{
    f.p = p;
    f.n = n;
    Words pw = toWords(p, n);
    gfp_init(f.ctx.get(), pw.data(), n, montgomery);
    int w = int_word_len(pw.data(), n);
    mpz_set_ui(f.R.get(), 1);
    mpz_mul_2exp(f.R.get(), f.R.get(), (mp_bitcnt_t)w * kWordBits);
}

bool isMontgomery(const Field &f) { return f.ctx->kind == GFP_MONTGOMERY; }

// internal form of the plain value x
Mpz internal(const Field &f, const Mpz &x)
{
    Mpz r;
    if (isMontgomery(f))
        mpz_mul(r.get(), x.get(), f.R.get());
    else
        r = x;
    mpz_mod(r.get(), r.get(), f.p.get());
    return r;
}

Mpz randomBelow(RandomWords &rnd, const Mpz &p, int n)
{
    Mpz x = toMpz(rnd.number(n));
    mpz_mod(x.get(), x.get(), p.get());
    return x;
}

void checkFieldOps(Field &f, RandomWords &rnd, int rounds)
{
    const int n = f.n;
    gfp_ctx_t *ctx = f.ctx.get();
    Mpz pm1;
    mpz_sub_ui(pm1.get(), f.p.get(), 1);
    for (int round = 0; round < rounds; round++) {
        Mpz a = round == 0 ? pm1 : randomBelow(rnd, f.p, n);
        Mpz b = round <= 1 ? pm1 : randomBelow(rnd, f.p, n);
        SCOPED_TRACE("p=" + f.p.hex() + " kind=" + std::to_string(ctx->kind) + " a=" + a.hex() + " b=" + b.hex());
        Words ai = toWords(internal(f, a), n), bi = toWords(internal(f, b), n), out(n), back(n);
        Mpz e;

        gfp_add(ctx, ai.data(), bi.data(), out.data());
        mpz_add(e.get(), a.get(), b.get());
        EXPECT_EQ(out, toWords(internal(f, e), n)) << "add";
        gfp_subtract(ctx, ai.data(), bi.data(), out.data());
        mpz_sub(e.get(), a.get(), b.get());
        mpz_mod(e.get(), e.get(), f.p.get());
        EXPECT_EQ(out, toWords(internal(f, e), n)) << "subtract";
        gfp_multiply(ctx, ai.data(), bi.data(), out.data());
        mpz_mul(e.get(), a.get(), b.get());
        EXPECT_EQ(out, toWords(internal(f, e), n)) << "multiply";
        gfp_square(ctx, ai.data(), out.data());
        mpz_mul(e.get(), a.get(), a.get());
        EXPECT_EQ(out, toWords(internal(f, e), n)) << "square";

        Words plain = toWords(a, n);
        gfp_to_internal_domain(ctx, plain.data(), out.data());
        EXPECT_EQ(out, ai) << "to internal";
        gfp_from_internal_domain(ctx, ai.data(), back.data());
        EXPECT_EQ(back, plain) << "from internal";

        // reduction of a double-length product
        Mpz t;
        mpz_mul(t.get(), a.get(), b.get());
        Words tw = toWords(t, 2 * n);
        gfp_reduce(ctx, tw.data(), out.data());
        Mpz expect = t;
        if (isMontgomery(f)) {
            Mpz rinv;
            mpz_invert(rinv.get(), f.R.get(), f.p.get());
            mpz_mul(expect.get(), expect.get(), rinv.get());
        }
        mpz_mod(expect.get(), expect.get(), f.p.get());
        EXPECT_EQ(out, toWords(expect, n)) << "reduce";

        if (mpz_sgn(a.get())) {
            gfp_invert(ctx, ai.data(), out.data());
            mpz_invert(e.get(), a.get(), f.p.get());
            EXPECT_EQ(out, toWords(internal(f, e), n)) << "invert";
            gfp_binary_invert(plain.data(), ctx->p, n, out.data());
            EXPECT_EQ(out, toWords(e, n)) << "binary invert";
        }

        Words exp = rnd.number(n);
        gfp_mod_pow(ctx, ai.data(), exp.data(), n, out.data());
        mpz_powm(e.get(), a.get(), toMpz(exp).get(), f.p.get());
        EXPECT_EQ(out, toWords(internal(f, e), n)) << "mod_pow e=" << hexOf(exp);
    }
}

TEST(PrimeField, ClassicAndMontgomeryForEveryLength)
{
    RandomWords rnd(2024);
    for (int n = 1; n <= GFP_MAX_WORDS; n++) {
        for (int montgomery = 0; montgomery <= 1; montgomery++) {
            // full top word, and (n > 1) a prime shorter than the words given to it
            for (int shortTop = 0; shortTop <= (n > 1 ? 1 : 0); shortTop++) {
                int bits = n * kWordBits - (shortTop ? kWordBits + 7 : 0);
                if (bits < 3)
                    continue;
                Field f;
                makeField(f, randomPrime(rnd, n, bits), n, montgomery);
                if (n == INT_WORDS(256) && f.ctx->kind >= GFP_CRANDALL_KMC)
                    continue;
                ASSERT_EQ(f.ctx->kind, montgomery ? GFP_MONTGOMERY : GFP_CLASSIC);
                checkFieldOps(f, rnd, 12);
            }
        }
    }
}

struct SpecialPrime {
    const char *hex;
    int kind;
    unsigned c;
};

TEST(PrimeField, SpecialFormsOf256BitPrimes)
{
    const SpecialPrime primes[] = {
        {"fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97", GFP_CRANDALL_KMC, 617},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff43", GFP_CRANDALL_KMC, 189},
        {"8000000000000000000000000000000000000000000000000000000000000431", GFP_CRANDALL_KPC, 0x862},
        {"8000000000000000000000000000000000000000000000000000000000000c99", GFP_CRANDALL_KPC, 0x1932},
    };
    RandomWords rnd(617);
    for (const auto &sp : primes)
        for (int montgomery = 0; montgomery <= 1; montgomery++) {
            Field f;
            makeField(f, Mpz(sp.hex), INT_WORDS(256), montgomery);
            ASSERT_EQ(f.ctx->kind, sp.kind) << sp.hex;
            EXPECT_EQ(f.ctx->c, (uword_t)sp.c);
            checkFieldOps(f, rnd, 200);
        }
    // the same primes at another length never get a special kind
    Field f;
    makeField(f, Mpz("fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97"), INT_WORDS(512), 1);
    EXPECT_EQ(f.ctx->kind, GFP_MONTGOMERY);
    checkFieldOps(f, rnd, 20);
}

TEST(PrimeField, ClassicModPowRestoresTheContext)
{
    Field f;
    RandomWords rnd(5);
    makeField(f, randomPrime(rnd, INT_WORDS(1024), 1024), INT_WORDS(1024), 0);
    checkFieldOps(f, rnd, 3);
    EXPECT_EQ(f.ctx->kind, GFP_CLASSIC);
    EXPECT_EQ(gfp_unit(f.ctx.get()), f.ctx->plain.one);
}

TEST(PrimeField, DualExponentiationWindowAndComb)
{
    RandomWords rnd(31337);
    for (int bits : {256, 512, 1024}) {
        int n = INT_WORDS(bits);
        Field f;
        makeField(f, randomPrime(rnd, n, bits), n, 1);
        gfp_ctx_t *ctx = f.ctx.get();
        const int en = INT_WORDS(256);
        Mpz g1 = randomBelow(rnd, f.p, n), g2 = randomBelow(rnd, f.p, n);
        Words g1i = toWords(internal(f, g1), n), g2i = toWords(internal(f, g2), n);
        std::vector<uword_t> win1(GFP_WIN_TABLE_WORDS(5)), win2(GFP_WIN_TABLE_WORDS(5)), comb(GFP_COMB_TABLE_WORDS(6));
        gfp_calc_win_precomp(ctx, g1i.data(), 5, win1.data());
        gfp_calc_win_precomp(ctx, g2i.data(), 5, win2.data());
        gfp_calc_comb_precomp(ctx, g1i.data(), 6, comb.data());
        gfp_precomp_t w1{win1.data(), nullptr, 0, 0}, w2{win2.data(), nullptr, 0, 0};
        gfp_precomp_t c1{nullptr, comb.data(), 6, (6 + 255) / 6};
        for (int round = 0; round < 10; round++) {
            Words e1 = rnd.number(en), e2 = rnd.number(en), out(n);
            Mpz x, y;
            mpz_powm(x.get(), g1.get(), toMpz(e1).get(), f.p.get());
            mpz_powm(y.get(), g2.get(), toMpz(e2).get(), f.p.get());
            mpz_mul(x.get(), x.get(), y.get());
            mpz_mod(x.get(), x.get(), f.p.get());
            gfp_dual_mod_pow(ctx, &w1, e1.data(), &w2, e2.data(), en, out.data());
            EXPECT_EQ(out, toWords(internal(f, x), n)) << "window+window";
            gfp_dual_mod_pow(ctx, &c1, e1.data(), &w2, e2.data(), en, out.data());
            EXPECT_EQ(out, toWords(internal(f, x), n)) << "comb+window";
            mpz_powm(x.get(), g1.get(), toMpz(e1).get(), f.p.get());
            gfp_dual_mod_pow(ctx, &c1, e1.data(), nullptr, nullptr, en, out.data());
            EXPECT_EQ(out, toWords(internal(f, x), n)) << "comb alone";
        }
        Words zero(en, 0), out(n);
        gfp_dual_mod_pow(ctx, &w1, zero.data(), &w2, zero.data(), en, out.data());
        EXPECT_EQ(out, Words(gfp_unit(ctx), gfp_unit(ctx) + n));
    }
}

TEST(PrimeField, SquareRootsInEachResidueClass)
{
    srand(11);
    RandomWords rnd(8);
    int seen[8] = {0};
    for (int n : {1, INT_WORDS(256), INT_WORDS(512)}) {
        for (int attempt = 0; attempt < 200 && (seen[3] + seen[7] < 2 || seen[5] < 2 || seen[1] < 2); attempt++) {
            Mpz p = randomPrime(rnd, n, n * kWordBits);
            int cls = (int)mpz_fdiv_ui(p.get(), 8);
            if (seen[cls] >= 2)
                continue;
            seen[cls]++;
            Field f;
            makeField(f, p, n, 0);
            for (int round = 0; round < 10; round++) {
                Mpz g = randomBelow(rnd, p, n);
                Words gw = toWords(g, n), out(n), sq(n);
                int has = gfp_square_root(f.ctx.get(), gw.data(), out.data());
                EXPECT_EQ(has, mpz_sgn(g.get()) == 0 || mpz_legendre(g.get(), p.get()) == 1) << p.hex() << " " << g.hex();
                if (has) {
                    gfp_square(f.ctx.get(), out.data(), sq.data());
                    EXPECT_EQ(sq, gw);
                }
            }
        }
    }
    EXPECT_GE(seen[1], 1);
    EXPECT_GE(seen[5], 1);
    EXPECT_GE(seen[3] + seen[7], 1);
}

TEST(PrimeField, MillerRabin)
{
    srand(1);
    struct Case {
        const char *hex;
        bool prime;
    } cases[] = {
        {"2", true}, {"3", true}, {"1", false}, {"4", false}, {"5", true}, {"231", false /* 561 */},
        {"fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97", true},
        {"fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd95", false},
        {"fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd98", false},
        {"ffffffff00000001000000000000000000000000ffffffffffffffffffffffff", true},
        {"1ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true},
        {"20000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001", false},
    };
    for (const auto &c : cases) {
        Mpz p(c.hex);
        int n = (int)((mpz_sizeinbase(p.get(), 2) + kWordBits - 1) / kWordBits);
        Field f;
        makeField(f, p, n, 0);
        EXPECT_EQ(gfp_is_prime(f.ctx.get()) != 0, c.prime) << c.hex;
    }
}

} // namespace
