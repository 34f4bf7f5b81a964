/* GOST R 34.13-2015 modes of the 64-bit GOST R 34.12-2015 cipher as context kinds. */
#include "gost3412_modes.h"
#include "magma_core.h"
#include "modcrypto/magma.h"

/* The direction is in the round-key order, so one block function serves both. */
static const g3412_family_t magma_family = {
    GOST3412_64_BLOCK, GOST3412_64_MAC_LEN, 0x1B, 1, magma_set_keys, magma_crypt_blocks, magma_crypt_blocks,
};

G3412_DEFINE_API(gost3412_64, GOST3412_64, magma_family)
