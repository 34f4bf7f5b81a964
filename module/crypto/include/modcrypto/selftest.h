/* The twelve known-answer self-tests of the library, run in this order at every initialisation
 * of the module. Each returns 0 when every comparison matches, otherwise a non-zero value (a
 * family error code, a comparison result, or both combined). */
#ifndef MODCRYPTO_SELFTEST_H
#define MODCRYPTO_SELFTEST_H

#include "modcrypto/common.h"

MODCRYPTO_BEGIN_DECLS

MODCRYPTO_API int32_t selftest_gost28147(void);
MODCRYPTO_API int32_t selftest_gost3412(void);
MODCRYPTO_API int32_t selftest_aes(void);
MODCRYPTO_API int32_t selftest_tdes(void);
MODCRYPTO_API int32_t selftest_gost3411_94(void);
MODCRYPTO_API int32_t selftest_gost3411_12(void);
MODCRYPTO_API int32_t selftest_sha1(void);
MODCRYPTO_API int32_t selftest_sha2(void);
MODCRYPTO_API int32_t selftest_sha3(void);
MODCRYPTO_API int32_t selftest_ecdsa(void);
MODCRYPTO_API int32_t selftest_gost3410_01(void);
MODCRYPTO_API int32_t selftest_gost3410_12(void);

MODCRYPTO_END_DECLS

#endif
