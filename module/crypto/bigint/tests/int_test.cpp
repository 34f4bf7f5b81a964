// Word-array integers against GMP for every length up to the division limit, plus the edge
// cases that the curve and field layers rely on.
#include <gtest/gtest.h>

#include "gmp_words.h"

namespace {

constexpr int kRounds = 40;

TEST(IntArithmetic, MatchesGmpForEveryLength)
{
    RandomWords rnd(0x1234);
    for (int n = 1; n <= INT_MAX_WORDS; n++) {
        Mpz mod;
        mpz_ui_pow_ui(mod.get(), 2, (unsigned long)n * kWordBits);
        for (int round = 0; round < kRounds; round++) {
            Words a = rnd.number(n), b = rnd.number(n), out(n), wide(2 * n);
            Mpz A = toMpz(a), B = toMpz(b), E;
            SCOPED_TRACE("n=" + std::to_string(n) + " a=" + A.hex() + " b=" + B.hex());

            uword_t carry = int_add(a.data(), b.data(), n, out.data());
            mpz_add(E.get(), A.get(), B.get());
            EXPECT_EQ(out, toWords(E, n));
            EXPECT_EQ(carry, mpz_cmp(E.get(), mod.get()) >= 0 ? 1u : 0u);

            int borrow = int_subtract(a.data(), b.data(), n, out.data());
            mpz_sub(E.get(), A.get(), B.get());
            EXPECT_EQ(borrow, mpz_sgn(E.get()) < 0 ? -1 : 0);
            mpz_mod(E.get(), E.get(), mod.get());
            EXPECT_EQ(out, toWords(E, n));

            int_multiply(a.data(), b.data(), n, wide.data());
            mpz_mul(E.get(), A.get(), B.get());
            EXPECT_EQ(wide, toWords(E, 2 * n));

            int_square(a.data(), n, wide.data());
            mpz_mul(E.get(), A.get(), A.get());
            EXPECT_EQ(wide, toWords(E, 2 * n));

            EXPECT_EQ(int_compare(a.data(), b.data(), n), mpz_cmp(A.get(), B.get()) > 0 ? 1 : mpz_cmp(A.get(), B.get()) < 0 ? -1 : 0);
            EXPECT_EQ(int_bit_len(a.data(), n), mpz_sgn(A.get()) ? (int)mpz_sizeinbase(A.get(), 2) : 0);

            int shift = (int)(rnd.gen()() % (n * kWordBits));
            int_shift_left(a.data(), n, shift, out.data());
            mpz_mul_2exp(E.get(), A.get(), shift);
            EXPECT_EQ(out, toWords(E, n));
            int_shift_right(0, a.data(), n, shift, out.data());
            mpz_fdiv_q_2exp(E.get(), A.get(), shift);
            EXPECT_EQ(out, toWords(E, n));

            // division of a 2n-word dividend
            Words dividend = rnd.number(2 * n), q(2 * n), r(n);
            if (int_is_zero(b.data(), n))
                b[n - 1] = 1;
            B = toMpz(b);
            Mpz D = toMpz(dividend), Q, R;
            mpz_fdiv_qr(Q.get(), R.get(), D.get(), B.get());
            int_divide(dividend.data(), b.data(), n, q.data(), r.data());
            EXPECT_EQ(q, toWords(Q, 2 * n)) << "dividend " << D.hex();
            EXPECT_EQ(r, toWords(R, n)) << "dividend " << D.hex();

            if (mpz_cmp_ui(A.get(), 2) >= 0) {
                int_square_root(a.data(), n, out.data());
                mpz_sqrt(E.get(), A.get());
                EXPECT_EQ(out, toWords(E, n));
            }
        }
    }
}

TEST(IntArithmetic, DivisionHardQuotientEstimates)
{
    // divisors with a top word of all ones or just the top bit, dividends close to multiples:
    // the cases where the quotient estimate must be corrected or added back
    RandomWords rnd(77);
    for (int n = 2; n <= INT_MAX_WORDS; n++)
        for (int round = 0; round < 20; round++) {
            Words b(n, 0);
            b[0] = round % 2 ? ~(uword_t)0 : (uword_t)1 << (kWordBits - 1);
            for (int i = 1; i < n; i++)
                b[i] = round % 3 ? rnd.word() : (round % 2 ? ~(uword_t)0 : 0);
            Mpz B = toMpz(b), Qs, D, Q, R;
            Words qs = rnd.number(n);
            Qs = toMpz(qs);
            mpz_mul(D.get(), B.get(), Qs.get());
            if (round % 4 == 1)
                mpz_sub_ui(D.get(), D.get(), 1);
            if (mpz_sgn(D.get()) < 0)
                mpz_set_ui(D.get(), 0);
            Words d = toWords(D, 2 * n), q(2 * n), r(n);
            mpz_fdiv_qr(Q.get(), R.get(), D.get(), B.get());
            int_divide(d.data(), b.data(), n, q.data(), r.data());
            EXPECT_EQ(q, toWords(Q, 2 * n)) << D.hex() << " / " << B.hex();
            EXPECT_EQ(r, toWords(R, n)) << D.hex() << " / " << B.hex();
        }
}

TEST(IntArithmetic, EdgeCases)
{
    const int n = INT_WORDS(256);
    Words zero(n, 0), one(n, 0), ones(n, ~(uword_t)0), out(n);
    one[n - 1] = 1;
    EXPECT_EQ(int_word_len(zero.data(), n), 1);
    uword_t single = 0;
    EXPECT_EQ(int_word_len(&single, 1), 1);
    EXPECT_EQ(int_get_bit(one.data(), n, -1), 0);
    EXPECT_EQ(int_get_bit(ones.data(), n, n * kWordBits), 0);
    EXPECT_EQ(int_get_bit(ones.data(), n, n * kWordBits - 1), 1);
    EXPECT_EQ(int_subtract(zero.data(), one.data(), n, out.data()), -1);
    EXPECT_EQ(out, ones);
    EXPECT_EQ(int_add(ones.data(), ones.data(), n, out.data()), 1u);
    EXPECT_EQ(uword_t_bit_len(0), 0);
    EXPECT_EQ(uword_t_bit_len(~(uword_t)0), kWordBits);
    EXPECT_TRUE(int_is_one(one.data(), n));
    EXPECT_FALSE(int_is_one(ones.data(), n));

    // truncating at a multiple of the word size clears that word and all above
    Words t = ones;
    int_truncate(t.data(), n, kWordBits);
    Words expect(n, 0);
    expect[n - 1] = ~(uword_t)0;
    EXPECT_EQ(t, expect);
    t = ones;
    int_truncate(t.data(), n, 3);
    expect[n - 1] = 7;
    EXPECT_EQ(t, expect);
    t = ones;
    int_truncate(t.data(), n, n * kWordBits);
    EXPECT_EQ(t, ones);

    // the carry word enters at the top of a right shift below one word
    Words a(n, 0);
    int_shift_right(1, a.data(), n, 1, out.data());
    expect.assign(n, 0);
    expect[0] = (uword_t)1 << (kWordBits - 1);
    EXPECT_EQ(out, expect);

    // division: nothing asked changes nothing; a small dividend is the remainder
    Words d2(2 * n, 0), q(2 * n, 5), r(n, 5);
    d2[2 * n - 1] = 7;
    Words b(n, 0);
    b[n - 1] = 9;
    int_divide(d2.data(), b.data(), n, nullptr, nullptr);
    int_divide(d2.data(), b.data(), n, q.data(), r.data());
    EXPECT_TRUE(int_is_zero(q.data(), 2 * n));
    EXPECT_EQ(r[n - 1], 7u);

    for (uword_t v : {2u, 3u, 4u, 144u, 145u}) {
        Words x(n, 0);
        x[n - 1] = v;
        int_square_root(x.data(), n, out.data());
        uword_t s = 0;
        while ((s + 1) * (s + 1) <= v)
            s++;
        EXPECT_EQ(out[n - 1], s) << v;
    }

    uword_t q2[2], rem;
    int_divide_uword(5, 3, 7, q2, &rem);
    Mpz big, Q, R;
    mpz_set_ui(big.get(), 3);
    mpz_mul_2exp(big.get(), big.get(), kWordBits);
    mpz_add_ui(big.get(), big.get(), 5);
    mpz_fdiv_qr_ui(Q.get(), R.get(), big.get(), 7);
    Words qw = {q2[1], q2[0]};
    EXPECT_EQ(qw, toWords(Q, 2));
    EXPECT_EQ(rem, mpz_get_ui(R.get()));
    EXPECT_EQ(int_divide_int(100, 7), 14);
    EXPECT_EQ(int_divide_int(0, 3), 0);

    uword_t lo = 1, hi = 0;
    int_shld(&lo, &hi, kWordBits + 3);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 8u);
}

TEST(IntArithmetic, NonAdjacentFormRebuildsTheNumber)
{
    RandomWords rnd(99);
    for (int n = 1; n <= INT_MAX_WORDS; n++)
        for (int round = 0; round < 10; round++) {
            Words k = rnd.number(n);
            std::vector<int32_t> digits(n * kWordBits + 1, 12345);
            int count = int_get_naf(k.data(), n, 5, digits.data());
            Mpz sum, term;
            int lastNonZero = -10;
            for (int i = count - 1 + (count < n * kWordBits ? 0 : 0); i >= 0; i--) {
                int32_t d = digits[i];
                mpz_mul_2exp(sum.get(), sum.get(), 1);
                if (d > 0)
                    mpz_add_ui(sum.get(), sum.get(), (unsigned long)d);
                else if (d < 0)
                    mpz_sub_ui(sum.get(), sum.get(), (unsigned long)-d);
            }
            for (int i = 0; i < count; i++)
                if (digits[i] != 0) {
                    EXPECT_TRUE(digits[i] & 1);
                    EXPECT_GE(digits[i], -16);
                    EXPECT_LE(digits[i], 15);
                    EXPECT_GE(i - lastNonZero, 5) << "two non-zero digits too close";
                    lastNonZero = i;
                }
            for (int i = count; i <= n * kWordBits; i++)
                EXPECT_EQ(digits[i], 0);
            EXPECT_EQ(mpz_cmp(sum.get(), toMpz(k).get()), 0);
        }
    // 31 = 32 - 1: digit -1, zeros, then 1 at position 5
    Words k(1, 31);
    std::vector<int32_t> digits(kWordBits + 1, 7);
    int_get_naf(k.data(), 1, 5, digits.data());
    EXPECT_EQ(digits[0], -1);
    for (int i = 1; i < 5; i++)
        EXPECT_EQ(digits[i], 0);
    EXPECT_EQ(digits[5], 1);
    Words z(2, 0);
    std::vector<int32_t> zd(2 * kWordBits + 1, 7);
    EXPECT_EQ(int_get_naf(z.data(), 2, 5, zd.data()), 0);
    for (int i = 0; i < 2 * kWordBits; i++)
        EXPECT_EQ(zd[i], 0);
}

TEST(IntArithmetic, RandomBelowBound)
{
    srand(5);
    RandomWords rnd(3);
    for (int n = 1; n <= INT_MAX_WORDS; n += 3)
        for (int round = 0; round < 20; round++) {
            Words bound = rnd.number(n), out(n);
            if (int_bit_len(bound.data(), n) < 2)
                bound[n - 1] |= 2;
            int_prand(bound.data(), n, out.data());
            EXPECT_FALSE(int_is_zero(out.data(), n));
            EXPECT_LT(int_compare(out.data(), bound.data(), n), 0);
            EXPECT_LE(int_bit_len(out.data(), n), int_bit_len(bound.data(), n));
        }
    Words two(1, 2), out(1);
    int_prand(two.data(), 1, out.data());
    EXPECT_EQ(out[0], 1u);
}

} // namespace
