/* The library's deterministic random generator: a seed of 32 to 48 bytes expanded into a stream
 * of GOST R 34.11-2012 (256-bit) hashes of a 512-bit counter, each block passing a simple
 * statistical test before any of its bytes is handed out. prng_* is the generator itself,
 * csprng_* the same as a registered object of context class 0. */
#ifndef MODCRYPTO_RNG_H
#define MODCRYPTO_RNG_H

#include "modcrypto/object.h"

#define PRNG_TAG 0x11111111u
#define PRNG_SEED_MIN 32
#define PRNG_SEED_MAX 48

typedef struct prng_state prng_state;

MODCRYPTO_BEGIN_DECLS

MODCRYPTO_API prng_state *prng_alloc(void);
/* Seed length outside 32..48: CR_ERR_PARAM; no hash context: CR_ERR_HOST_MEMORY. */
MODCRYPTO_API int prng_init(prng_state *state, const uint8_t *seed, int32_t seed_len);
/* len <= 0 does nothing. CR_ERR_RNG_TEST after ten failing blocks in a row (bytes copied before
 * stay in the output; the generator stays usable). */
MODCRYPTO_API int prng_next_bytes(prng_state *state, uint8_t *out, int32_t len);
MODCRYPTO_API void prng_free(prng_state *state);
/* The block test: 1 when the 32-byte block passes. */
MODCRYPTO_API int prng_block_passes(const uint8_t block[32]);

MODCRYPTO_API cr_handle_t *csprng_alloc(const uint8_t *seed, int32_t seed_len);
MODCRYPTO_API int csprng_next_bytes(cr_handle_t *handle, uint8_t *out, int32_t len);
MODCRYPTO_API void csprng_free(cr_handle_t *handle);

MODCRYPTO_END_DECLS

#endif
