/* The arithmetic word and its double-width companion, chosen by MODCRYPTO_WORD_BITS. */
#ifndef MODCRYPTO_BIGINT_WORD_H
#define MODCRYPTO_BIGINT_WORD_H

#include <stdint.h>

#if MODCRYPTO_WORD_BITS == 32
typedef uint32_t uword_t;
typedef uint64_t int_dword_t;
#define UWORD_BITS 32
#else
typedef uint64_t uword_t;
__extension__ typedef unsigned __int128 int_dword_t;
#define UWORD_BITS 64
#endif

#endif
