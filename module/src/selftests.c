#include "module/src/frame.h"

#include "modcrypto/selftest.h"

/* The crypto library's known-answer tests, in the order C_Initialize runs them. */
static int32_t (*const SELFTESTS[])(void) = {
    selftest_gost28147,   selftest_gost3412, selftest_aes,  selftest_tdes,
    selftest_gost3411_94, selftest_gost3411_12, selftest_sha1, selftest_sha2,
    selftest_sha3,        selftest_ecdsa,    selftest_gost3410_01, selftest_gost3410_12,
};

/* 0 when every self-test passes; the first failure stops the run. */
uint32_t frame_run_selftests(void)
{
  for (size_t i = 0; i < sizeof SELFTESTS / sizeof SELFTESTS[0]; ++i)
    if (SELFTESTS[i]() != 0)
      return 1;
  return 0;
}
