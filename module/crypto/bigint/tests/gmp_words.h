// Conversions between word arrays of the arithmetic (most significant word first) and GMP
// integers, and a seeded source of random numbers, for the cross-checks against GMP.
#pragma once

#include <gmp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modcrypto/bigint.h"

using Words = std::vector<uword_t>;

// Bits of `w` words, for loops written in bits that hold in both word sizes.
constexpr int kWordBits = UWORD_BITS;

class Mpz {
public:
    Mpz() { mpz_init(v_); }
    explicit Mpz(const char *hex) { mpz_init_set_str(v_, hex, 16); }
    Mpz(const Mpz &o) { mpz_init_set(v_, o.v_); }
    Mpz &operator=(const Mpz &o) { mpz_set(v_, o.v_); return *this; }
    ~Mpz() { mpz_clear(v_); }
    mpz_ptr get() { return v_; }
    mpz_srcptr get() const { return v_; }
    std::string hex() const {
        char *s = mpz_get_str(nullptr, 16, v_);
        std::string r(s);
        free(s);
        return r;
    }

private:
    mpz_t v_;
};

inline Mpz toMpz(const uword_t *a, int n)
{
    Mpz z;
    mpz_import(z.get(), n, 1, sizeof(uword_t), 0, 0, a);
    return z;
}

inline Mpz toMpz(const Words &a) { return toMpz(a.data(), (int)a.size()); }

// The low n words of z.
inline Words toWords(const Mpz &z, int n)
{
    Mpz m;
    mpz_fdiv_r_2exp(m.get(), z.get(), (mp_bitcnt_t)n * kWordBits);
    size_t count = 0;
    Words tmp((mpz_sizeinbase(m.get(), 2) + kWordBits - 1) / kWordBits + 1, 0);
    mpz_export(tmp.data(), &count, 1, sizeof(uword_t), 0, 0, m.get());
    Words out(n, 0);
    for (size_t i = 0; i < count; i++)
        out[n - count + i] = tmp[i];
    return out;
}

inline std::string hexOf(const Words &a) { return toMpz(a).hex(); }

class RandomWords {
public:
    explicit RandomWords(uint64_t seed) : gen_(seed) {}
    uword_t word() { return (uword_t)gen_(); }
    // n words with a random bit length in 1..bits(n), values biased towards the extremes.
    Words number(int n)
    {
        Words a(n);
        for (auto &w : a)
            w = word();
        int shape = (int)(gen_() % 8);
        if (shape == 0)
            for (auto &w : a)
                w = ~(uword_t)0;
        int bits = shape == 1 ? 1 + (int)(gen_() % (n * kWordBits)) : n * kWordBits;
        int_truncate(a.data(), n, bits);
        return a;
    }
    Words full(int n)
    {
        Words a(n);
        for (auto &w : a)
            w = word();
        a[0] |= (uword_t)1 << (kWordBits - 1);
        return a;
    }
    std::mt19937_64 &gen() { return gen_; }

private:
    std::mt19937_64 gen_;
};
