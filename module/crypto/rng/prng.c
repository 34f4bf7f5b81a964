/* Deterministic random generator: blocks are GOST R 34.11-2012-256 hashes of a 512-bit counter
 * and must pass a test of ones, changes and runs before their bytes are handed out. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/rng.h"
#include "modcrypto/streebog.h"

#define PRNG_BLOCK 32
#define PRNG_TRIES 10

struct prng_state {
    uint32_t tag;
    int32_t initialised;
    uint8_t counter[64];          /* one 512-bit little-endian integer */
    uint8_t block[PRNG_BLOCK];
    int32_t position;             /* bytes of the block handed out; 32 = used up */
    gost3411_2012_ctx *hash;
};

prng_state *prng_alloc(void)
{
    prng_state *st = calloc(1, sizeof *st);
    if (st != NULL)
        st->tag = PRNG_TAG;
    return st;
}

static void prng_release_hash(prng_state *st)
{
    if (st->hash != NULL)
        gost3411_2012_free(st->hash);
    st->hash = NULL;
}

int prng_init(prng_state *st, const uint8_t *seed, int32_t seed_len)
{
    if (st == NULL || st->tag != PRNG_TAG)
        return CR_ERR_BAD_OBJECT;
    prng_release_hash(st);
    st->initialised = 0;
    secure_set(st->counter, 0, sizeof st->counter);
    secure_set(st->block, 0, sizeof st->block);
    if (seed == NULL || seed_len < PRNG_SEED_MIN || seed_len > PRNG_SEED_MAX)
        return CR_ERR_PARAM;
    st->hash = gost3411_2012_alloc();
    if (st->hash == NULL)
        return CR_ERR_HOST_MEMORY;
    memcpy(st->counter, seed, (size_t)seed_len);
    st->position = PRNG_BLOCK;
    int rc = gost3411_2012_init(st->hash, 0);
    if (rc != CR_OK)
        return rc;
    st->initialised = 1;
    return CR_OK;
}

/* Bit i of the block is bit (i mod 8) of byte i / 8. */
static int prng_bit(const uint8_t *block, int i)
{
    return (block[i >> 3] >> (i & 7)) & 1;
}

/* Ones over all 256 bits, changes over the 255 neighbouring pairs, and the longest runs. The runs
 * are tracked as they end at the previous bit; the run still open after the last bit counts only
 * for the kind that bit 255 closes. */
int prng_block_passes(const uint8_t block[32])
{
    int ones = 0, changes = 0, run_ones = 0, run_zeros = 0, longest_ones = 0, longest_zeros = 0;
    for (int i = 0; i < 8 * PRNG_BLOCK; i++)
        ones += prng_bit(block, i);
    for (int i = 1; i < 8 * PRNG_BLOCK; i++) {
        int prev = prng_bit(block, i - 1);
        changes += prng_bit(block, i) != prev;
        if (prev) {
            if (run_zeros > longest_zeros)
                longest_zeros = run_zeros;
            run_zeros = 0;
            run_ones++;
        } else {
            if (run_ones > longest_ones)
                longest_ones = run_ones;
            run_ones = 0;
            run_zeros++;
        }
    }
    if (!prng_bit(block, 255) && run_ones > longest_ones)
        longest_ones = run_ones;
    if (prng_bit(block, 255) && run_zeros > longest_zeros)
        longest_zeros = run_zeros;
    return longest_ones <= 24 && ones >= 101 && ones <= 155 && changes >= 101 && changes <= 154 &&
           longest_zeros <= 24;
}

static void prng_increment(uint8_t counter[64])
{
    for (int i = 0; i < 64; i++)
        if (++counter[i] != 0)
            break;
}

/* Makes the next block that passes the test, trying at most ten. */
static int prng_refill(prng_state *st)
{
    for (int tries = 0; tries < PRNG_TRIES; tries++) {
        prng_increment(st->counter);
        int rc = gost3411_2012_update(st->hash, st->counter, sizeof st->counter);
        if (rc == CR_OK)
            rc = gost3411_2012_dofinal(st->hash, st->block);
        if (rc != CR_OK)
            return rc;
        st->position = 0;
        if (prng_block_passes(st->block))
            return CR_OK;
    }
    st->position = PRNG_BLOCK;
    return CR_ERR_RNG_TEST;
}

int prng_next_bytes(prng_state *st, uint8_t *out, int32_t len)
{
    if (st == NULL || st->tag != PRNG_TAG || !st->initialised)
        return CR_ERR_BAD_OBJECT;
    while (len > 0) {
        if (st->position == PRNG_BLOCK) {
            int rc = prng_refill(st);
            if (rc != CR_OK)
                return rc;
        }
        int32_t take = PRNG_BLOCK - st->position;
        if (take > len)
            take = len;
        memcpy(out, st->block + st->position, (size_t)take);
        st->position += take;
        out += take;
        len -= take;
    }
    return CR_OK;
}

void prng_free(prng_state *st)
{
    if (st == NULL || st->tag != PRNG_TAG)
        return;
    prng_release_hash(st);
    secure_set(st, 0, sizeof *st);
    free(st);
}

cr_handle_t *csprng_alloc(const uint8_t *seed, int32_t seed_len)
{
    prng_state *st = prng_alloc();
    cr_handle_t *handle = calloc(1, sizeof *handle);
    if (st == NULL || handle == NULL || prng_init(st, seed, seed_len) != CR_OK ||
        add_ctx(CR_CLASS_RNG, &handle->id, st) != CR_OK) {
        prng_free(st);
        free(handle);
        return NULL;
    }
    return handle;
}

int csprng_next_bytes(cr_handle_t *handle, uint8_t *out, int32_t len)
{
    ctx_node_t *node;
    int rc = obj_get(CR_CLASS_RNG, handle, &node);
    if (rc != CR_OK)
        return rc;
    return prng_next_bytes(node->state, out, len);
}

void csprng_free(cr_handle_t *handle)
{
    void *state = NULL;
    if (obj_release(CR_CLASS_RNG, handle, &state) != CR_OK)
        return;
    prng_free(state);
}
