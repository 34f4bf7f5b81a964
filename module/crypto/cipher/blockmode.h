/* Block-cipher modes shared by every block cipher of the library: CBC, CFB with any segment up
 * to the block size, OFB and CTR over a register of any whole number of blocks (GOST R 34.13-2015
 * style), and the CMAC of GOST R 34.13-2015. Every mode keeps its register, counter and keystream
 * position between calls, so a message may be split anywhere over several calls.
 *
 * A cipher is described by its block size and a function that processes whole blocks in the
 * standard byte order. */
#ifndef MODCRYPTO_BLOCKMODE_H
#define MODCRYPTO_BLOCKMODE_H

#include <stddef.h>
#include <stdint.h>

/* Internal to the library: not exported from the module. */
#pragma GCC visibility push(hidden)

#define BM_MAX_BLOCK 16
/* Keystream kept in the state between calls: counter mode's for the part of a block a call leaves
 * over (made this many bytes at a time, a multiple of 8- and 16-byte blocks), OFB's one block. */
#define BM_GAMMA_BYTES 192
/* Counter-mode keystream for whole blocks, made on the stack and handed to the block function at
 * once: a multiple of 8- and 16-byte blocks. */
#define BM_CTR_BULK_BYTES 2048
/* Independent blocks (CBC and CFB decryption) handed to the block function at once. */
#define BM_BATCH_BYTES BM_GAMMA_BYTES

typedef void (*bm_blocks_fn)(const void *keys, const uint8_t *in, uint8_t *out, size_t nblocks);

typedef struct bm_cipher {
    uint32_t n;            /* block size in bytes: 8 or 16 */
    bm_blocks_fn fn;       /* encrypts (or, for CBC and ECB decryption, decrypts) whole blocks */
    const void *keys;
} bm_cipher_t;

/* Chaining state of one mode context. */
typedef struct bm_state {
    uint8_t *reg;          /* register R of m bytes (CBC, CFB, OFB); separately allocated */
    uint32_t m;
    uint32_t segment;      /* CFB segment size s <= n */
    uint32_t decrypt;
    uint8_t ctr[BM_MAX_BLOCK];     /* CTR: next counter block to encrypt */
    uint8_t gamma[BM_GAMMA_BYTES];
    uint32_t pos;          /* keystream bytes used of gamma */
    uint32_t avail;        /* keystream bytes present in gamma */
    uint8_t seg[BM_MAX_BLOCK];     /* CFB: ciphertext of the running segment */
} bm_state_t;

/* 1 when the buffers overlap without being the same buffer. */
int bm_overlap(const uint8_t *in, const uint8_t *out, size_t len);

/* Register set-up: copies the IV into a fresh register (CR_ERR_MEMORY when that fails) after
 * wiping and releasing an earlier one; resets positions. */
int bm_set_register(bm_state_t *st, const uint8_t *iv, uint32_t m);
void bm_clear(bm_state_t *st);

/* One mode step over the data (the modes below share this shape). */
typedef void (*bm_mode_fn)(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out, size_t len);

/* ECB on whole blocks. */
void bm_ecb(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out, size_t len);

/* Counter mode: the counter block is the whole block read as a big-endian number. */
void bm_ctr_start(bm_state_t *st, const uint8_t *ctr, uint32_t n);
void bm_ctr(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out, size_t len);

/* CBC on whole blocks; decryption takes the decrypting block function. */
void bm_cbc(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out, size_t len);
/* CFB with segment st->segment over register st->reg; any length. */
void bm_cfb(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out, size_t len);
/* OFB over register st->reg; any length. */
void bm_ofb(const bm_cipher_t *c, bm_state_t *st, const uint8_t *in, uint8_t *out, size_t len);

/* CMAC of GOST R 34.13-2015 (one message per init). */
typedef struct bm_mac {
    uint32_t n;
    uint8_t k1[BM_MAX_BLOCK], k2[BM_MAX_BLOCK];
    uint8_t c[BM_MAX_BLOCK];       /* chaining value */
    uint8_t held[BM_MAX_BLOCK];    /* last full block, held back until more data comes */
    uint8_t buf[BM_MAX_BLOCK];
    uint32_t count;                /* bytes in buf */
    uint32_t first;                /* no block held back yet */
} bm_mac_t;

void bm_mac_init(bm_mac_t *mac, const bm_cipher_t *c, uint8_t rb);
void bm_mac_update(bm_mac_t *mac, const bm_cipher_t *c, const uint8_t *data, size_t len);
/* Writes the full n-byte result; the context is left unchanged. */
void bm_mac_final(const bm_mac_t *mac, const bm_cipher_t *c, uint8_t *out);

#pragma GCC visibility pop

#endif
