/* Constant lookup tables of the block ciphers, generated at build time by tablegen.c.
 * Hidden: they are the library's own, never part of its exported interface. */
#ifndef MODCRYPTO_CIPHER_TABLES_H
#define MODCRYPTO_CIPHER_TABLES_H

#include <stdint.h>

#define CT_HIDDEN __attribute__((visibility("hidden")))

/* GOST R 34.12-2015, 128-bit block: substitution, its inverse, the multiplication rows of the
 * linear map, and per byte position j and value v the 128-bit rows (low word first) of
 * L(pi(v) at j), L^-1(v at j) and L^-1(pi^-1(v) at j), all in the internal little-endian order. */
CT_HIDDEN extern const uint8_t kpi[256];
CT_HIDDEN extern const uint8_t k_reverse_pi[256];
CT_HIDDEN extern const uint8_t mult_table[8][256];
CT_HIDDEN extern const uint64_t prec_pi_l_enc_x86[16][256][2];
CT_HIDDEN extern const uint64_t prec_l_dec_x86[16][256][2];
CT_HIDDEN extern const uint64_t prec_pi_l_dec_x86[16][256][2];

/* GOST R 34.12-2015, 64-bit block: the substitution expanded per byte and rotated left by 11. */
CT_HIDDEN extern const uint32_t GOST3412_64_SBOX[4][256];

/* AES: S-boxes, forward and inverse round tables (little-endian column words), round constants. */
CT_HIDDEN extern const uint8_t FSb[256];
CT_HIDDEN extern const uint8_t RSb[256];
CT_HIDDEN extern const uint32_t FT0[256], FT1[256], FT2[256], FT3[256];
CT_HIDDEN extern const uint32_t RT0[256], RT1[256], RT2[256], RT3[256];
CT_HIDDEN extern const uint32_t RCON[10];

/* DES: the eight S-boxes with the permutation P applied to their output. */
CT_HIDDEN extern const uint32_t SB1[64], SB2[64], SB3[64], SB4[64];
CT_HIDDEN extern const uint32_t SB5[64], SB6[64], SB7[64], SB8[64];

#endif
