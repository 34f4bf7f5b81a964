/* Block-cipher modes shared by the block ciphers: CBC, CFB, OFB, CTR and CMAC with state that
 * carries over between calls. */
#include "blockmode.h"

#include <stdlib.h>
#include <string.h>

#include "modcrypto/common.h"

int bm_overlap(const uint8_t *in, const uint8_t *out, size_t len)
{
    if (in == out || len == 0)
        return 0;
    return (in < out + len) && (out < in + len);
}

/* out := a xor b, a vector of 32 bytes at a time where the compiler has vector types. */
static void bm_xor(uint8_t *out, const uint8_t *a, const uint8_t *b, size_t len)
{
    size_t i = 0;
#if defined(__GNUC__)
    typedef uint64_t bm_wide __attribute__((vector_size(32)));
    for (; i + sizeof(bm_wide) <= len; i += sizeof(bm_wide)) {
        bm_wide x, y;
        memcpy(&x, a + i, sizeof x);
        memcpy(&y, b + i, sizeof y);
        x ^= y;
        memcpy(out + i, &x, sizeof x);
    }
#endif
    for (; i + 8 <= len; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        x ^= y;
        memcpy(out + i, &x, 8);
    }
    for (; i < len; i++)
        out[i] = a[i] ^ b[i];
}

/* R := the last m bytes of R || tail (k bytes). */
static void bm_shift_in(bm_state_t *st, const uint8_t *tail, size_t k)
{
    if (k >= st->m) {
        memcpy(st->reg, tail + k - st->m, st->m);
        return;
    }
    memmove(st->reg, st->reg + k, st->m - k);
    memcpy(st->reg + st->m - k, tail, k);
}

/* The first len bytes of R || tail: in CBC and CFB decryption block i of this stream is what
 * block i of the ciphertext is chained with, so a whole batch of blocks is known in advance. */
static void bm_register_stream(const bm_state_t *st, const uint8_t *tail, size_t len, uint8_t *stream)
{
    size_t from_reg = len < st->m ? len : st->m;
    memcpy(stream, st->reg, from_reg);
    memcpy(stream + from_reg, tail, len - from_reg);
}

/* Whole blocks of the input taken in batches (as many as fit in a batch buffer); the input is
 * copied first because the output may overwrite it. */
static size_t bm_batch_bytes(const bm_cipher_t *c, size_t len)
{
    size_t whole = len - len % c->n;
    return whole < BM_BATCH_BYTES ? whole : BM_BATCH_BYTES;
}

int bm_set_register(bm_state_t *st, const uint8_t *iv, uint32_t m)
{
    uint8_t *reg = malloc(m);
    if (reg == NULL)
        return CR_ERR_MEMORY;
    memcpy(reg, iv, m);
    bm_clear(st);
    st->reg = reg;
    st->m = m;
    return CR_OK;
}

void bm_clear(bm_state_t *st)
{
    if (st->reg != NULL) {
        secure_set(st->reg, 0, st->m);
        free(st->reg);
    }
    secure_set(st, 0, sizeof *st);
}

void bm_ecb(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out, size_t len)
{
    (void)st;
    c->fn(c->keys, in, out, len / c->n);
}

void bm_ctr_start(bm_state_t *st, const uint8_t *ctr, uint32_t n)
{
    memcpy(st->ctr, ctr, n);
    st->pos = 0;
    st->avail = 0;
}

static inline uint64_t bm_load_be64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

static inline void bm_store_be64(uint8_t *p, uint64_t v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

/* Writes the next `blocks` counter blocks (8 or 16 bytes, big-endian) and advances the counter,
 * a carry running through the whole block. The counter is counted in registers and written whole
 * words at a time, so that the cipher reads each word back as it was stored. */
static void bm_ctr_counters(bm_state_t *st, uint32_t n, uint8_t *counters, size_t blocks)
{
    uint64_t lo = bm_load_be64(st->ctr + n - 8), hi = n == 16 ? bm_load_be64(st->ctr) : 0;
    for (size_t b = 0; b < blocks; b++) {
        if (n == 16)
            bm_store_be64(counters + b * n, hi);
        bm_store_be64(counters + b * n + n - 8, lo);
        if (++lo == 0)
            hi++;
    }
    if (n == 16)
        bm_store_be64(st->ctr, hi);
    bm_store_be64(st->ctr + n - 8, lo);
}

/* Keystream for a part of a block that a call leaves over: BM_GAMMA_BYTES of it, kept in the state
 * for the next call. */
static void bm_ctr_refill(const bm_cipher_t *c, bm_state_t *st)
{
    uint32_t blocks = BM_GAMMA_BYTES / c->n;
    bm_ctr_counters(st, c->n, st->gamma, blocks);
    c->fn(c->keys, st->gamma, st->gamma, blocks);
    st->pos = 0;
    st->avail = BM_GAMMA_BYTES;
}

/* XORs the data with the keystream in st->gamma, refilling it whenever it is used up. */
static void bm_keystream_xor(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out, size_t len,
                             void (*refill)(const bm_cipher_t *, bm_state_t *))
{
    while (len > 0) {
        if (st->pos == st->avail)
            refill(c, st);
        size_t take = st->avail - st->pos;
        if (take > len)
            take = len;
        bm_xor(out, in, st->gamma + st->pos, take);
        st->pos += (uint32_t)take;
        in += take;
        out += take;
        len -= take;
    }
}

/* Counter mode is the block function over counters plus XOR: the keystream a call still holds
 * goes first, then whole blocks are made from their counters BM_CTR_BULK_BYTES at a time through
 * the block function (its many independent blocks keep the processor busy, as in ECB), and only a
 * last part of a block goes through the kept keystream. Any split of the data over calls gives
 * the same output. */
void bm_ctr(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out, size_t len)
{
    size_t held = st->avail - st->pos;
    size_t take = held < len ? held : len;
    bm_keystream_xor(c, st, in, out, take, bm_ctr_refill);
    in += take;
    out += take;
    len -= take;
    uint32_t n = c->n;
    uint8_t keystream[BM_CTR_BULK_BYTES];
    size_t used = 0;
    while (len >= n) {
        size_t blocks = len / n < BM_CTR_BULK_BYTES / n ? len / n : BM_CTR_BULK_BYTES / n;
        size_t bytes = blocks * n;
        bm_ctr_counters(st, n, keystream, blocks);
        c->fn(c->keys, keystream, keystream, blocks);
        bm_xor(out, in, keystream, bytes);
        used = bytes > used ? bytes : used;
        in += bytes;
        out += bytes;
        len -= bytes;
    }
    if (used > 0)
        secure_set(keystream, 0, used);
    bm_keystream_xor(c, st, in, out, len, bm_ctr_refill);
}

/* CBC decryption: P_i := D(C_i) xor block i of R || C, a batch of blocks per call of the block
 * function. */
static void bm_cbc_decrypt(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out, size_t len)
{
    uint8_t cin[BM_BATCH_BYTES], chain[BM_BATCH_BYTES], t[BM_BATCH_BYTES];
    for (size_t take; (take = bm_batch_bytes(c, len)) > 0; in += take, out += take, len -= take) {
        memcpy(cin, in, take);
        bm_register_stream(st, cin, take, chain);
        c->fn(c->keys, cin, t, take / c->n);
        bm_xor(out, t, chain, take);
        bm_shift_in(st, cin, take);
    }
    secure_set(t, 0, sizeof t);
}

void bm_cbc(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out, size_t len)
{
    if (st->decrypt) {
        bm_cbc_decrypt(c, st, in, out, len);
        return;
    }
    uint8_t t[BM_MAX_BLOCK];
    uint32_t n = c->n;
    for (size_t off = 0; off + n <= len; off += n) {
        bm_xor(t, in + off, st->reg, n);
        c->fn(c->keys, t, out + off, 1);
        bm_shift_in(st, out + off, n);
    }
    secure_set(t, 0, sizeof t);
}

/* CFB decryption with whole-block segments from a segment boundary: the gamma of block i is
 * E(block i of R || C), so whole blocks go through the block function a batch at a time.
 * Returns the bytes done; the rest (less than a block) is left to the byte-wise path. */
static size_t bm_cfb_decrypt_blocks(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out,
                                    size_t len)
{
    uint8_t cin[BM_BATCH_BYTES], src[BM_BATCH_BYTES], gamma[BM_BATCH_BYTES];
    size_t done = 0;
    for (size_t take; (take = bm_batch_bytes(c, len - done)) > 0; done += take) {
        memcpy(cin, in + done, take);
        bm_register_stream(st, cin, take, src);
        c->fn(c->keys, src, gamma, take / c->n);
        bm_xor(out + done, cin, gamma, take);
        bm_shift_in(st, cin, take);
    }
    secure_set(gamma, 0, sizeof gamma);
    return done;
}

void bm_cfb(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out, size_t len)
{
    uint32_t s = st->segment;
    int batches = st->decrypt && s == c->n;
    for (size_t i = 0; i < len; i++) {
        if (st->pos == 0 && batches) {
            i += bm_cfb_decrypt_blocks(c, st, in + i, out + i, len - i);
            if (i == len)
                break;
        }
        if (st->pos == 0)
            c->fn(c->keys, st->reg, st->gamma, 1);
        uint8_t x = in[i];
        uint8_t y = x ^ st->gamma[st->pos];
        st->seg[st->pos] = st->decrypt ? x : y;
        out[i] = y;
        if (++st->pos == s) {
            bm_shift_in(st, st->seg, s);
            st->pos = 0;
        }
    }
}

/* OFB: Y := E(R[0..n-1]); R := R[n..m-1] || Y. */
static void bm_ofb_refill(const bm_cipher_t *c, bm_state_t *st)
{
    c->fn(c->keys, st->reg, st->gamma, 1);
    bm_shift_in(st, st->gamma, c->n);
    st->pos = 0;
    st->avail = c->n;
}

void bm_ofb(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out, size_t len)
{
    bm_keystream_xor(c, st, in, out, len, bm_ofb_refill);
}

/* k := k << 1 as a big-endian number, XOR rb into the last byte when the top bit fell out. */
static void bm_mac_double(uint8_t *dst, const uint8_t *src, uint32_t n, uint8_t rb)
{
    uint8_t carry = src[0] >> 7;
    for (uint32_t i = 0; i < n - 1; i++)
        dst[i] = (uint8_t)((src[i] << 1) | (src[i + 1] >> 7));
    dst[n - 1] = (uint8_t)(src[n - 1] << 1);
    if (carry)
        dst[n - 1] ^= rb;
}

void bm_mac_init(bm_mac_t *mac, const bm_cipher_t *c, uint8_t rb)
{
    uint8_t r[BM_MAX_BLOCK] = {0};
    memset(mac, 0, sizeof *mac);
    mac->n = c->n;
    c->fn(c->keys, r, r, 1);
    bm_mac_double(mac->k1, r, c->n, rb);
    bm_mac_double(mac->k2, mac->k1, c->n, rb);
    mac->first = 1;
    secure_set(r, 0, sizeof r);
}

static void bm_mac_chain(bm_mac_t *mac, const bm_cipher_t *c)
{
    bm_xor(mac->c, mac->c, mac->held, mac->n);
    c->fn(c->keys, mac->c, mac->c, 1);
}

void bm_mac_update(bm_mac_t *mac, const bm_cipher_t *c, const uint8_t *data, size_t len)
{
    uint32_t n = mac->n;
    while (len > 0) {
        size_t take = n - mac->count;
        if (take > len)
            take = len;
        memcpy(mac->buf + mac->count, data, take);
        mac->count += (uint32_t)take;
        data += take;
        len -= take;
        if (mac->count == n) {
            if (!mac->first)
                bm_mac_chain(mac, c);
            memcpy(mac->held, mac->buf, n);
            mac->first = 0;
            mac->count = 0;
        }
    }
}

void bm_mac_final(const bm_mac_t *mac, const bm_cipher_t *c, uint8_t *out)
{
    bm_mac_t w = *mac;
    uint32_t n = w.n;
    uint8_t last[BM_MAX_BLOCK];
    if (w.count == 0 && !w.first) {
        /* A message of whole blocks: the held block is the last one. */
        bm_xor(last, w.held, w.k1, n);
    } else {
        /* An incomplete last block, the empty message included: padded with 0x80 and zeros. */
        if (!w.first)
            bm_mac_chain(&w, c);
        memset(last, 0, n);
        memcpy(last, w.buf, w.count);
        last[w.count] = 0x80;
        bm_xor(last, last, w.k2, n);
    }
    bm_xor(w.c, w.c, last, n);
    c->fn(c->keys, w.c, out, 1);
    secure_set(&w, 0, sizeof w);
    secure_set(last, 0, sizeof last);
}
