/* Word division, long division (Knuth's algorithm D) and the integer square root. */
#include "modcrypto/bigint.h"

void int_shld(uword_t *lo, uword_t *hi, int s)
{
    if (s <= 0)
        return;
    if (s >= UWORD_BITS) {
        *hi = *lo << (s - UWORD_BITS);
        *lo = 0;
        return;
    }
    *hi = (*hi << s) | (*lo >> (UWORD_BITS - s));
    *lo <<= s;
}

void int_divide_uword(uword_t lo, uword_t hi, uword_t d, uword_t *q, uword_t *r)
{
    /* Two word-by-word steps; each intermediate dividend is below d * 2^UWORD_BITS. */
    uword_t qh = hi / d;
    uword_t rh = hi % d;
    int_dword_t rest = ((int_dword_t)rh << UWORD_BITS) | lo;
    uword_t ql = (uword_t)(rest / d);
    if (q) {
        q[0] = ql;
        q[1] = qh;
    }
    if (r)
        *r = (uword_t)(rest % d);
}

int int_divide_int(int a, int b)
{
    uword_t q[2];
    int_divide_uword((uword_t)a, 0, (uword_t)b, q, 0);
    return (int)q[0];
}

/* The work areas are used least significant word first: u (work) holds the normalised
 * dividend with one extra word, v (work2) the normalised divisor. */
void int_divide_core(uword_t *work, uword_t *work2, const uword_t *a, const uword_t *b, int n,
                     uword_t *q, uword_t *r)
{
    uword_t *u = work, *v = work2;
    int m = 2 * n; /* dividend words */
    if (q)
        for (int i = 0; i < 2 * n; i++)
            q[i] = 0;
    if (r)
        for (int i = 0; i < n; i++)
            r[i] = 0;
    if (!q && !r)
        return;

    int vl = n;
    while (vl > 1 && b[n - vl] == 0)
        vl--;
    int ul = m;
    while (ul > 1 && a[m - ul] == 0)
        ul--;
    int s = UWORD_BITS - uword_t_bit_len(b[n - vl]);

    /* normalise into little-endian work areas */
    for (int i = 0; i < vl; i++) {
        uword_t w = b[n - 1 - i];
        uword_t below = i > 0 ? b[n - i] : 0;
        v[i] = s ? (w << s) | (below >> (UWORD_BITS - s)) : w;
    }
    for (int i = 0; i <= ul; i++) {
        uword_t w = i < ul ? a[m - 1 - i] : 0;
        uword_t below = i > 0 ? a[m - i] : 0;
        u[i] = s ? (w << s) | (below >> (UWORD_BITS - s)) : w;
    }

    if (ul < vl) {
        /* quotient 0, remainder the dividend */
        if (r)
            for (int i = 0; i < ul; i++)
                r[n - 1 - i] = a[m - 1 - i];
        return;
    }

    const int_dword_t base = (int_dword_t)1 << UWORD_BITS;
    for (int j = ul - vl; j >= 0; j--) {
        uword_t qhat;
        if (vl == 1) {
            uword_t qq[2], rr;
            int_divide_uword(u[j], u[j + 1], v[0], qq, &rr);
            /* u[j+1] < v[0] always holds here, so the quotient is one word */
            qhat = qq[0];
            u[j] = rr;
            u[j + 1] = 0;
            if (q)
                q[m - 1 - j] = qhat;
            continue;
        }
        int_dword_t num = ((int_dword_t)u[j + vl] << UWORD_BITS) | u[j + vl - 1];
        int_dword_t qh = num / v[vl - 1];
        int_dword_t rh = num - qh * v[vl - 1];
        while (qh >= base || qh * v[vl - 2] > ((rh << UWORD_BITS) | u[j + vl - 2])) {
            qh--;
            rh += v[vl - 1];
            if (rh >= base)
                break;
        }
        qhat = (uword_t)qh;
        /* u[j .. j+vl] -= qhat * v */
        uword_t mulcarry = 0, borrow = 0;
        for (int i = 0; i < vl; i++) {
            int_dword_t p = (int_dword_t)qhat * v[i] + mulcarry;
            mulcarry = (uword_t)(p >> UWORD_BITS);
            int_dword_t t = (int_dword_t)u[i + j] - (uword_t)p - borrow;
            u[i + j] = (uword_t)t;
            borrow = (uword_t)(t >> UWORD_BITS) & 1;
        }
        int_dword_t t = (int_dword_t)u[j + vl] - mulcarry - borrow;
        u[j + vl] = (uword_t)t;
        if ((uword_t)(t >> UWORD_BITS) & 1) {
            qhat--;
            uword_t carry = 0;
            for (int i = 0; i < vl; i++) {
                int_dword_t sum = (int_dword_t)u[i + j] + v[i] + carry;
                u[i + j] = (uword_t)sum;
                carry = (uword_t)(sum >> UWORD_BITS);
            }
            u[j + vl] += carry;
        }
        if (q)
            q[m - 1 - j] = qhat;
    }
    if (r)
        for (int i = 0; i < vl; i++) {
            uword_t above = u[i + 1];
            r[n - 1 - i] = s ? (u[i] >> s) | (above << (UWORD_BITS - s)) : u[i];
        }
}

void int_divide(const uword_t *a, const uword_t *b, int n, uword_t *q, uword_t *r)
{
    uword_t work[2 * INT_MAX_WORDS + 1] = {0};
    uword_t work2[INT_MAX_WORDS] = {0};
    int_divide_core(work, work2, a, b, n, q, r);
}

void int_square_root(const uword_t *a, int n, uword_t *r)
{
    uword_t x[INT_MAX_WORDS], y[INT_MAX_WORDS], quot[2 * INT_MAX_WORDS], wide[2 * INT_MAX_WORDS];
    uword_t work[2 * INT_MAX_WORDS + 1], work2[INT_MAX_WORDS];
    for (int i = 0; i < n; i++) {
        wide[i] = 0;
        wide[n + i] = a[i];
    }
    int_shift_right(0, a, n, 1, x);
    for (;;) {
        int_divide_core(work, work2, wide, x, n, quot, 0);
        uword_t carry = int_add(x, quot + n, n, y);
        int_shift_right(carry, y, n, 1, y);
        if (int_compare(y, x, n) >= 0)
            break;
        for (int i = 0; i < n; i++)
            x[i] = y[i];
    }
    for (int i = 0; i < n; i++)
        r[i] = x[i];
}
