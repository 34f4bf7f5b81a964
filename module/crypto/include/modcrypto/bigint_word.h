/* The double-width companion of the arithmetic word, for products and carries. */
#ifndef MODCRYPTO_BIGINT_WORD_H
#define MODCRYPTO_BIGINT_WORD_H

#include "modcrypto/common.h"

#if UWORD_BITS == 32
typedef uint64_t int_dword_t;
#else
__extension__ typedef unsigned __int128 int_dword_t;
#endif

#endif
