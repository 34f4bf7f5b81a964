/* Helpers of the self-tests: vectors written as hex text and byte comparison. */
#ifndef MODCRYPTO_SELFTEST_UTIL_H
#define MODCRYPTO_SELFTEST_UTIL_H

#include <stddef.h>
#include <stdint.h>

/* Internal to the library: not exported from the module. */
#pragma GCC visibility push(hidden)

/* Decodes len bytes of hex text (no separators) into out. */
void st_hex(const char *hex, uint8_t *out, size_t len);
/* 0 when equal, else 1. */
int32_t st_differs(const uint8_t *a, const uint8_t *b, size_t len);
/* Compares a computed value with the hex text of the expected one. */
int32_t st_differs_hex(const uint8_t *a, const char *expected_hex, size_t len);

#pragma GCC visibility pop

#endif
