/* Counter helpers of the GOST R 34.11-94 context (private to this folder). */
#ifndef MODCRYPTO_GOST3411_INTERNAL_H
#define MODCRYPTO_GOST3411_INTERNAL_H

#include "modcrypto/gost3411.h"

/* L := L + bits, a 256-bit number of eight 32-bit words, least significant first. */
void gost3411_add_length(uint32_t len[8], uint64_t bits);
/* sum := sum + block modulo 2^256, the block read as a little-endian number. */
void gost3411_add_block(uint32_t sum[8], const uint8_t block[32]);

#endif
