/* The counter of CKM_AES_CTR with CK_AES_CTR_PARAMS. The crypto library's CTR mode counts on the
 * whole 16-byte block; the standard parameter names how many of its last bits are the counter, so the
 * cipher is started again from the wrapped block where those bits would carry into the bits above,
 * and data that would use a counter value a second time is refused (the key stream would repeat). */
#include <string.h>

#include "modcrypto/cipher.h"
#include "modcrypto/common.h"
#include "module/src/ops/ops.h"

#define CTR_BLOCK 16u
#define UNBOUNDED UINT64_MAX /* a count of blocks no caller reaches: never counted down */

static uint64_t power_of_two(uint32_t n)
{
  return n >= 64 ? UNBOUNDED : (uint64_t)1 << n;
}

static bool bit_set(const uint8_t block[CTR_BLOCK], uint32_t bit)
{
  return (block[CTR_BLOCK - 1 - bit / 8] >> (bit % 8)) & 1;
}

/* Blocks from the counter's value up to its wrap (2^bits - value), UNBOUNDED when that is 2^64 or more. */
static uint64_t blocks_before_wrap(const uint8_t block[CTR_BLOCK], uint32_t bits)
{
  uint64_t low = 0;
  for (int i = 8; i < 16; i++)
    low = low << 8 | block[i];
  if (bits < 64)
    return power_of_two(bits) - (low & (power_of_two(bits) - 1));
  for (uint32_t bit = 64; bit < bits; bit++)
    if (!bit_set(block, bit))
      return UNBOUNDED;
  return low == 0 ? UNBOUNDED : 0 - low;
}

static void clear_counter_bits(uint8_t block[CTR_BLOCK], uint32_t bits)
{
  for (uint32_t bit = 0; bit < bits; bit++)
    block[CTR_BLOCK - 1 - bit / 8] &= (uint8_t)~(1u << (bit % 8));
}

/* Key-stream blocks that `len` more bytes start, `used` bytes into the current one. */
static uint64_t blocks_started(uint32_t used, CK_ULONG len)
{
  CK_ULONG rest = used == 0 ? 0 : CTR_BLOCK - used;
  return len <= rest ? 0 : (uint64_t)(len - rest + CTR_BLOCK - 1) / CTR_BLOCK;
}

static void count_down(uint64_t *count, uint64_t blocks)
{
  if (*count != UNBOUNDED)
    *count -= blocks;
}

uint32_t ctr_start(cipher_op *state, const CK_AES_CTR_PARAMS *params)
{
  if (params->counter_bits == 0 || params->counter_bits > 8 * CTR_BLOCK)
    return CKR_MECHANISM_PARAM_INVALID;
  ctr_counter *c = &state->ctr;
  c->bits = (uint32_t)params->counter_bits;
  memcpy(c->block, params->cb, CTR_BLOCK);
  c->before_wrap = blocks_before_wrap(c->block, c->bits);
  c->fresh = power_of_two(c->bits);
  c->block_used = 0;
  return cipher_state_init(state, c->block, CTR_BLOCK);
}

uint32_t ctr_run(cipher_op *state, const uint8_t *in, CK_ULONG len, uint8_t *out, CK_ULONG *produced)
{
  ctr_counter *c = &state->ctr;
  *produced = 0;
  if (c->fresh != UNBOUNDED && blocks_started(c->block_used, len) > c->fresh)
    return CKR_DATA_LEN_RANGE;
  while (len > 0) {
    if (c->block_used == 0 && c->before_wrap == 0) {
      clear_counter_bits(c->block, c->bits);
      uint32_t rc = cipher_state_init(state, c->block, CTR_BLOCK);
      if (rc != 0)
        return rc;
      c->before_wrap = power_of_two(c->bits);
    }
    CK_ULONG room = c->block_used == 0 ? 0 : CTR_BLOCK - c->block_used;
    if (c->before_wrap != UNBOUNDED && c->before_wrap < (UINT64_MAX - room) / CTR_BLOCK)
      room += c->before_wrap * CTR_BLOCK;
    else
      room = len;
    CK_ULONG n = len < room ? len : room;
    uint32_t done = (uint32_t)n;
    int lib = cipher_encrypt(state->cipher, in, (uint32_t)n, out, &done);
    if (lib != CR_OK)
      return ops_lib_code(lib);
    uint64_t started = blocks_started(c->block_used, n);
    count_down(&c->before_wrap, started);
    count_down(&c->fresh, started);
    c->block_used = (uint32_t)((c->block_used + n) % CTR_BLOCK);
    *produced += n;
    in += n;
    out += n;
    len -= n;
  }
  return 0;
}
