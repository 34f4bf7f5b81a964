/* Helpers of the self-tests. */
#include "selftest_util.h"

static uint8_t st_nibble(char c)
{
    if (c >= '0' && c <= '9')
        return (uint8_t)(c - '0');
    if (c >= 'a' && c <= 'f')
        return (uint8_t)(c - 'a' + 10);
    return (uint8_t)(c - 'A' + 10);
}

void st_hex(const char *hex, uint8_t *out, size_t len)
{
    for (size_t i = 0; i < len; i++)
        out[i] = (uint8_t)(st_nibble(hex[2 * i]) << 4 | st_nibble(hex[2 * i + 1]));
}

int32_t st_differs(const uint8_t *a, const uint8_t *b, size_t len)
{
    uint8_t acc = 0;
    for (size_t i = 0; i < len; i++)
        acc |= a[i] ^ b[i];
    return acc != 0;
}

int32_t st_differs_hex(const uint8_t *a, const char *expected_hex, size_t len)
{
    uint8_t expected[128];
    if (len > sizeof expected)
        return 1;
    st_hex(expected_hex, expected, len);
    return st_differs(a, expected, len);
}
