/* GOST R 34.12-2015 128-bit block cipher: key schedule and table-driven rounds. One round is
 * sixteen lookups of precomputed 128-bit rows L(pi(v) at byte j) and their XOR. */
#include "kuznyechik_core.h"

#include <string.h>

#include "cipher_tables.h"
#include "modcrypto/common.h"
#include "modcrypto/kuznyechik.h"

static inline uint64_t kuz_load_be64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

static inline void kuz_store_be64(uint8_t *p, uint64_t v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

/* Standard byte order <-> internal little-endian value. */
static inline void kuz_load(const uint8_t *b, uint64_t *lo, uint64_t *hi)
{
    *lo = kuz_load_be64(b + 8);
    *hi = kuz_load_be64(b);
}

static inline void kuz_store(uint8_t *b, uint64_t lo, uint64_t hi)
{
    kuz_store_be64(b, hi);
    kuz_store_be64(b + 8, lo);
}

#define KUZ_BYTE(w, j) ((unsigned)((w) >> (8 * (j))) & 0xFF)

/* XOR over the sixteen bytes of (lo, hi) of the rows table[j][byte j]. */
#if defined(__SSE2__)
#include <emmintrin.h>

static inline void kuz_lookup(const uint64_t table[16][256][2], uint64_t lo, uint64_t hi, uint64_t *olo,
                              uint64_t *ohi)
{
    __m128i r = _mm_loadu_si128((const __m128i *)table[0][KUZ_BYTE(lo, 0)]);
    for (int j = 1; j < 8; j++)
        r = _mm_xor_si128(r, _mm_loadu_si128((const __m128i *)table[j][KUZ_BYTE(lo, j)]));
    for (int j = 0; j < 8; j++)
        r = _mm_xor_si128(r, _mm_loadu_si128((const __m128i *)table[j + 8][KUZ_BYTE(hi, j)]));
    *olo = (uint64_t)_mm_cvtsi128_si64(r);
    *ohi = (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(r, r));
}
#else
static inline void kuz_lookup(const uint64_t table[16][256][2], uint64_t lo, uint64_t hi, uint64_t *olo,
                              uint64_t *ohi)
{
    uint64_t rl = 0, rh = 0;
    for (int j = 0; j < 8; j++) {
        rl ^= table[j][KUZ_BYTE(lo, j)][0];
        rh ^= table[j][KUZ_BYTE(lo, j)][1];
    }
    for (int j = 0; j < 8; j++) {
        rl ^= table[j + 8][KUZ_BYTE(hi, j)][0];
        rh ^= table[j + 8][KUZ_BYTE(hi, j)][1];
    }
    *olo = rl;
    *ohi = rh;
}
#endif

/* The linear map L as sixteen steps of R with the field products of mult_table; only the key
 * schedule uses it. x[i] is byte i of the internal value. */
static void transformation_l(uint8_t x[16])
{
    /* Row of mult_table for each coefficient of l(a15, .., a0), a15 first. */
    static const uint8_t row_of[16] = {4, 2, 3, 1, 6, 5, 0, 7, 0, 5, 6, 1, 3, 2, 4, 0};
    for (int step = 0; step < 16; step++) {
        uint8_t acc = 0;
        for (int i = 0; i < 16; i++)
            acc ^= mult_table[row_of[i]][x[15 - i]];
        memmove(x, x + 1, 15);
        x[15] = acc;
    }
}

void kuz_expand_key(const uint8_t key[32], kuz_keys_t *keys)
{
    uint64_t a1l, a1h, a0l, a0h;
    kuz_load(key, &a1l, &a1h);
    kuz_load(key + 16, &a0l, &a0h);
    keys->k[0][0] = a1l;
    keys->k[0][1] = a1h;
    keys->k[1][0] = a0l;
    keys->k[1][1] = a0h;
    for (int i = 1; i <= 32; i++) {
        uint8_t c[16] = {0};
        uint64_t cl, ch, tl, th;
        c[0] = (uint8_t)i;
        transformation_l(c);
        memcpy(&cl, c, 8);
        memcpy(&ch, c + 8, 8);
        kuz_lookup(prec_pi_l_enc_x86, a1l ^ cl, a1h ^ ch, &tl, &th);
        tl ^= a0l;
        th ^= a0h;
        a0l = a1l;
        a0h = a1h;
        a1l = tl;
        a1h = th;
        if (i % 8 == 0) {
            int r = i / 4;
            keys->k[r][0] = a1l;
            keys->k[r][1] = a1h;
            keys->k[r + 1][0] = a0l;
            keys->k[r + 1][1] = a0h;
        }
    }
    a1l = a1h = a0l = a0h = 0;
}

void kuz_expand_key_dec(const uint8_t key[32], kuz_keys_t *keys)
{
    kuz_expand_key(key, keys);
    for (int i = 1; i < 10; i++)
        kuz_lookup(prec_l_dec_x86, keys->k[i][0], keys->k[i][1], &keys->k[i][0], &keys->k[i][1]);
}

#if defined(__SSE2__)
/* One table round on a state held in a vector register: the bytes are read back from memory,
 * which is cheaper than shifting them out of general registers. */
static inline __m128i kuz_round_sse(const uint64_t table[16][256][2], __m128i x)
{
    uint8_t b[16];
    _mm_storeu_si128((__m128i *)b, x);
    __m128i r = _mm_loadu_si128((const __m128i *)table[0][b[0]]);
    for (int j = 1; j < 16; j++)
        r = _mm_xor_si128(r, _mm_loadu_si128((const __m128i *)table[j][b[j]]));
    return r;
}

static inline __m128i kuz_load_sse(const uint8_t *in)
{
    uint64_t lo, hi;
    kuz_load(in, &lo, &hi);
    return _mm_set_epi64x((long long)hi, (long long)lo);
}

static inline void kuz_store_sse(uint8_t *out, __m128i x)
{
    kuz_store(out, (uint64_t)_mm_cvtsi128_si64(x), (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)));
}

static inline __m128i kuz_key_sse(const kuz_keys_t *keys, int i)
{
    return _mm_loadu_si128((const __m128i *)keys->k[i]);
}

void kuz_encrypt_blocks(const void *keys_, const uint8_t *in, uint8_t *out, size_t nblocks)
{
    const kuz_keys_t *keys = keys_;
    for (size_t b = 0; b < nblocks; b++, in += 16, out += 16) {
        __m128i x = kuz_load_sse(in);
        for (int i = 0; i < 9; i++)
            x = kuz_round_sse(prec_pi_l_enc_x86, _mm_xor_si128(x, kuz_key_sse(keys, i)));
        kuz_store_sse(out, _mm_xor_si128(x, kuz_key_sse(keys, 9)));
    }
}

void kuz_decrypt_blocks(const void *keys_, const uint8_t *in, uint8_t *out, size_t nblocks)
{
    const kuz_keys_t *keys = keys_;
    for (size_t b = 0; b < nblocks; b++, in += 16, out += 16) {
        __m128i x = kuz_round_sse(prec_l_dec_x86, kuz_load_sse(in));
        for (int i = 9; i >= 2; i--)
            x = kuz_round_sse(prec_pi_l_dec_x86, _mm_xor_si128(x, kuz_key_sse(keys, i)));
        uint8_t v[16];
        _mm_storeu_si128((__m128i *)v, _mm_xor_si128(x, kuz_key_sse(keys, 1)));
        for (int j = 0; j < 16; j++)
            v[j] = k_reverse_pi[v[j]];
        x = _mm_xor_si128(_mm_loadu_si128((const __m128i *)v), kuz_key_sse(keys, 0));
        kuz_store_sse(out, x);
    }
}
#else
void kuz_encrypt_blocks(const void *keys_, const uint8_t *in, uint8_t *out, size_t nblocks)
{
    const kuz_keys_t *keys = keys_;
    for (size_t b = 0; b < nblocks; b++, in += 16, out += 16) {
        uint64_t lo, hi;
        kuz_load(in, &lo, &hi);
        for (int i = 0; i < 9; i++)
            kuz_lookup(prec_pi_l_enc_x86, lo ^ keys->k[i][0], hi ^ keys->k[i][1], &lo, &hi);
        kuz_store(out, lo ^ keys->k[9][0], hi ^ keys->k[9][1]);
    }
}

void kuz_decrypt_blocks(const void *keys_, const uint8_t *in, uint8_t *out, size_t nblocks)
{
    const kuz_keys_t *keys = keys_;
    for (size_t b = 0; b < nblocks; b++, in += 16, out += 16) {
        uint64_t lo, hi;
        kuz_load(in, &lo, &hi);
        kuz_lookup(prec_l_dec_x86, lo, hi, &lo, &hi);
        for (int i = 9; i >= 2; i--)
            kuz_lookup(prec_pi_l_dec_x86, lo ^ keys->k[i][0], hi ^ keys->k[i][1], &lo, &hi);
        lo ^= keys->k[1][0];
        hi ^= keys->k[1][1];
        uint64_t pl = 0, ph = 0;
        for (int j = 7; j >= 0; j--) {
            pl = (pl << 8) | k_reverse_pi[KUZ_BYTE(lo, j)];
            ph = (ph << 8) | k_reverse_pi[KUZ_BYTE(hi, j)];
        }
        kuz_store(out, pl ^ keys->k[0][0], ph ^ keys->k[0][1]);
    }
}

#endif

void gost3412_128_encrypt_block(const uint8_t key[32], const uint8_t in[16], uint8_t out[16])
{
    kuz_keys_t keys;
    kuz_expand_key(key, &keys);
    kuz_encrypt_blocks(&keys, in, out, 1);
    secure_set(&keys, 0, sizeof keys);
}
