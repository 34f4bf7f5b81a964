/* Build-time generator of the constant lookup tables of the block ciphers.
 *
 * The tables are derived here from the published primitives (the 128-bit GOST substitution and
 * linear map, the 64-bit GOST S-boxes, the AES field arithmetic, the DES S-boxes and permutation)
 * so that the library carries no hand-typed 64 KB arrays.  Output: one C file on stdout. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* ---- GOST R 34.12-2015, 128-bit block ---- */

static const uint8_t tg_kuz_pi[256] = {
    0xFC, 0xEE, 0xDD, 0x11, 0xCF, 0x6E, 0x31, 0x16, 0xFB, 0xC4, 0xFA, 0xDA, 0x23, 0xC5, 0x04, 0x4D,
    0xE9, 0x77, 0xF0, 0xDB, 0x93, 0x2E, 0x99, 0xBA, 0x17, 0x36, 0xF1, 0xBB, 0x14, 0xCD, 0x5F, 0xC1,
    0xF9, 0x18, 0x65, 0x5A, 0xE2, 0x5C, 0xEF, 0x21, 0x81, 0x1C, 0x3C, 0x42, 0x8B, 0x01, 0x8E, 0x4F,
    0x05, 0x84, 0x02, 0xAE, 0xE3, 0x6A, 0x8F, 0xA0, 0x06, 0x0B, 0xED, 0x98, 0x7F, 0xD4, 0xD3, 0x1F,
    0xEB, 0x34, 0x2C, 0x51, 0xEA, 0xC8, 0x48, 0xAB, 0xF2, 0x2A, 0x68, 0xA2, 0xFD, 0x3A, 0xCE, 0xCC,
    0xB5, 0x70, 0x0E, 0x56, 0x08, 0x0C, 0x76, 0x12, 0xBF, 0x72, 0x13, 0x47, 0x9C, 0xB7, 0x5D, 0x87,
    0x15, 0xA1, 0x96, 0x29, 0x10, 0x7B, 0x9A, 0xC7, 0xF3, 0x91, 0x78, 0x6F, 0x9D, 0x9E, 0xB2, 0xB1,
    0x32, 0x75, 0x19, 0x3D, 0xFF, 0x35, 0x8A, 0x7E, 0x6D, 0x54, 0xC6, 0x80, 0xC3, 0xBD, 0x0D, 0x57,
    0xDF, 0xF5, 0x24, 0xA9, 0x3E, 0xA8, 0x43, 0xC9, 0xD7, 0x79, 0xD6, 0xF6, 0x7C, 0x22, 0xB9, 0x03,
    0xE0, 0x0F, 0xEC, 0xDE, 0x7A, 0x94, 0xB0, 0xBC, 0xDC, 0xE8, 0x28, 0x50, 0x4E, 0x33, 0x0A, 0x4A,
    0xA7, 0x97, 0x60, 0x73, 0x1E, 0x00, 0x62, 0x44, 0x1A, 0xB8, 0x38, 0x82, 0x64, 0x9F, 0x26, 0x41,
    0xAD, 0x45, 0x46, 0x92, 0x27, 0x5E, 0x55, 0x2F, 0x8C, 0xA3, 0xA5, 0x7D, 0x69, 0xD5, 0x95, 0x3B,
    0x07, 0x58, 0xB3, 0x40, 0x86, 0xAC, 0x1D, 0xF7, 0x30, 0x37, 0x6B, 0xE4, 0x88, 0xD9, 0xE7, 0x89,
    0xE1, 0x1B, 0x83, 0x49, 0x4C, 0x3F, 0xF8, 0xFE, 0x8D, 0x53, 0xAA, 0x90, 0xCA, 0xD8, 0x85, 0x61,
    0x20, 0x71, 0x67, 0xA4, 0x2D, 0x2B, 0x09, 0x5B, 0xCB, 0x9B, 0x25, 0xD0, 0xBE, 0xE5, 0x6C, 0x52,
    0x59, 0xA6, 0x74, 0xD2, 0xE6, 0xF4, 0xB4, 0xC0, 0xD1, 0x66, 0xAF, 0xC2, 0x39, 0x4B, 0x63, 0xB6};

/* Coefficients of the linear function l(a15, ..., a0), a15 first. */
static const uint8_t tg_kuz_lvec[16] = {148, 32, 133, 16, 194, 192, 1, 251,
                                        1, 192, 194, 16, 133, 32, 148, 1};
static const uint8_t tg_kuz_mult_by[8] = {1, 16, 32, 133, 148, 192, 194, 251};

static uint8_t tg_kuz_gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = (uint8_t)((a << 1) ^ ((a & 0x80) ? 0xC3 : 0x00));
        b >>= 1;
    }
    return r;
}

/* x[i] is a_i: byte 0 is the least significant byte (the internal little-endian order). */
static void tg_kuz_r(uint8_t x[16])
{
    uint8_t acc = 0;
    for (int i = 0; i < 16; i++)
        acc ^= tg_kuz_gmul(x[15 - i], tg_kuz_lvec[i]);
    memmove(x, x + 1, 15);
    x[15] = acc;
}

static void tg_kuz_r_inv(uint8_t x[16])
{
    /* R^-1(a15..a0) = a14 .. a0 || l(a14, .., a0, a15) */
    uint8_t acc = 0;
    for (int i = 0; i < 15; i++)
        acc ^= tg_kuz_gmul(x[14 - i], tg_kuz_lvec[i]);
    acc ^= tg_kuz_gmul(x[15], tg_kuz_lvec[15]);
    memmove(x + 1, x, 15);
    x[0] = acc;
}

static void tg_kuz_l(uint8_t x[16], int inverse)
{
    for (int i = 0; i < 16; i++) {
        if (inverse)
            tg_kuz_r_inv(x);
        else
            tg_kuz_r(x);
    }
}

static void tg_print_u64_table(const char *name, uint8_t (*fill)(int, int, uint8_t[16]))
{
    printf("const uint64_t %s[16][256][2] = {\n", name);
    for (int j = 0; j < 16; j++) {
        printf("{");
        for (int v = 0; v < 256; v++) {
            uint8_t x[16];
            uint64_t lo = 0, hi = 0;
            fill(j, v, x);
            for (int b = 7; b >= 0; b--) {
                lo = (lo << 8) | x[b];
                hi = (hi << 8) | x[b + 8];
            }
            printf("{0x%016llxULL,0x%016llxULL},", (unsigned long long)lo, (unsigned long long)hi);
            if (v % 4 == 3)
                printf("\n");
        }
        printf("},\n");
    }
    printf("};\n");
}

static uint8_t tg_kuz_pi_inv[256];

static uint8_t tg_fill_pi_l_enc(int j, int v, uint8_t x[16])
{
    memset(x, 0, 16);
    x[j] = tg_kuz_pi[v];
    tg_kuz_l(x, 0);
    return 0;
}

static uint8_t tg_fill_l_dec(int j, int v, uint8_t x[16])
{
    memset(x, 0, 16);
    x[j] = (uint8_t)v;
    tg_kuz_l(x, 1);
    return 0;
}

static uint8_t tg_fill_pi_l_dec(int j, int v, uint8_t x[16])
{
    memset(x, 0, 16);
    x[j] = tg_kuz_pi_inv[v];
    tg_kuz_l(x, 1);
    return 0;
}

static void tg_print_bytes(const char *name, const uint8_t *b, int n)
{
    printf("const uint8_t %s[%d] = {", name, n);
    for (int i = 0; i < n; i++)
        printf("%s0x%02x,", (i % 16) ? "" : "\n", b[i]);
    printf("};\n");
}

static void tg_kuznyechik(void)
{
    for (int i = 0; i < 256; i++)
        tg_kuz_pi_inv[tg_kuz_pi[i]] = (uint8_t)i;
    tg_print_bytes("kpi", tg_kuz_pi, 256);
    tg_print_bytes("k_reverse_pi", tg_kuz_pi_inv, 256);
    printf("const uint8_t mult_table[8][256] = {\n");
    for (int t = 0; t < 8; t++) {
        printf("{");
        for (int v = 0; v < 256; v++)
            printf("%s0x%02x,", (v % 16) ? "" : "\n", tg_kuz_gmul((uint8_t)v, tg_kuz_mult_by[t]));
        printf("},\n");
    }
    printf("};\n");
    tg_print_u64_table("prec_pi_l_enc_x86", tg_fill_pi_l_enc);
    tg_print_u64_table("prec_l_dec_x86", tg_fill_l_dec);
    tg_print_u64_table("prec_pi_l_dec_x86", tg_fill_pi_l_dec);
}

/* ---- GOST R 34.12-2015, 64-bit block: substitution pi'_0 .. pi'_7 (nibble 0 least significant) ---- */

static const uint8_t tg_magma_pi[8][16] = {
    {12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
    {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
    {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
    {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
    {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
    {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
    {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
    {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2}};

static uint32_t tg_rotl32(uint32_t x, int n)
{
    return (x << (n & 31)) | (x >> ((32 - n) & 31));
}

static void tg_magma(void)
{
    /* Table k of byte v: the substituted byte placed at byte k, then rotated left by 11. */
    printf("const uint32_t GOST3412_64_SBOX[4][256] = {\n");
    for (int k = 0; k < 4; k++) {
        printf("{");
        for (int v = 0; v < 256; v++) {
            uint32_t s = (uint32_t)tg_magma_pi[2 * k][v & 15] |
                         ((uint32_t)tg_magma_pi[2 * k + 1][v >> 4] << 4);
            printf("%s0x%08xU,", (v % 8) ? "" : "\n", tg_rotl32(s << (8 * k), 11));
        }
        printf("},\n");
    }
    printf("};\n");
}

/* ---- AES ---- */

static uint8_t tg_aes_xtime(uint8_t x)
{
    return (uint8_t)((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

static uint8_t tg_aes_mul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = tg_aes_xtime(a);
        b >>= 1;
    }
    return r;
}

static void tg_print_u32(const char *name, const uint32_t *t, int n)
{
    printf("const uint32_t %s[%d] = {", name, n);
    for (int i = 0; i < n; i++)
        printf("%s0x%08xU,", (i % 8) ? "" : "\n", t[i]);
    printf("};\n");
}

static void tg_aes(void)
{
    uint8_t sb[256], rsb[256];
    for (int x = 0; x < 256; x++) {
        uint8_t inv = 0;
        for (int y = 1; y < 256 && x; y++)
            if (tg_aes_mul((uint8_t)x, (uint8_t)y) == 1)
                inv = (uint8_t)y;
        uint8_t s = inv, r = inv;
        for (int i = 0; i < 4; i++) {
            r = (uint8_t)((r << 1) | (r >> 7));
            s ^= r;
        }
        sb[x] = s ^ 0x63;
    }
    for (int x = 0; x < 256; x++)
        rsb[sb[x]] = (uint8_t)x;
    tg_print_bytes("FSb", sb, 256);
    tg_print_bytes("RSb", rsb, 256);
    /* Little-endian column words: byte 0 of the word is row 0. */
    uint32_t ft[4][256], rt[4][256];
    for (int x = 0; x < 256; x++) {
        uint8_t s = sb[x], r = rsb[x];
        uint32_t f = (uint32_t)tg_aes_mul(s, 2) | ((uint32_t)s << 8) | ((uint32_t)s << 16) |
                     ((uint32_t)tg_aes_mul(s, 3) << 24);
        uint32_t b = (uint32_t)tg_aes_mul(r, 14) | ((uint32_t)tg_aes_mul(r, 9) << 8) |
                     ((uint32_t)tg_aes_mul(r, 13) << 16) | ((uint32_t)tg_aes_mul(r, 11) << 24);
        for (int k = 0; k < 4; k++) {
            ft[k][x] = tg_rotl32(f, 8 * k);
            rt[k][x] = tg_rotl32(b, 8 * k);
        }
    }
    char name[8];
    for (int k = 0; k < 4; k++) {
        snprintf(name, sizeof name, "FT%d", k);
        tg_print_u32(name, ft[k], 256);
        snprintf(name, sizeof name, "RT%d", k);
        tg_print_u32(name, rt[k], 256);
    }
    uint32_t rcon[10];
    uint8_t rc = 1;
    for (int i = 0; i < 10; i++) {
        rcon[i] = rc;
        rc = tg_aes_xtime(rc);
    }
    tg_print_u32("RCON", rcon, 10);
}

/* ---- DES: the eight S-boxes folded with the permutation P ---- */

static const uint8_t tg_des_s[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11,
     9, 5, 3, 8, 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5,
     11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10,
     6, 9, 11, 5, 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2,
     11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14,
     12, 11, 15, 1, 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7,
     4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12,
     1, 10, 14, 9, 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8,
     9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10,
     3, 9, 8, 6, 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13,
     6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14,
     0, 11, 3, 8, 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10,
     11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12,
     2, 15, 8, 6, 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7,
     9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11,
     0, 14, 9, 2, 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13,
     15, 12, 9, 0, 3, 5, 6, 11}};

static const uint8_t tg_des_p[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                                     2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};

static void tg_des(void)
{
    for (int box = 0; box < 8; box++) {
        uint32_t t[64];
        for (int v = 0; v < 64; v++) {
            /* Row from the outer bits, column from the inner four. */
            int row = ((v >> 4) & 2) | (v & 1);
            int col = (v >> 1) & 15;
            uint32_t s = (uint32_t)tg_des_s[box][row * 16 + col] << (28 - 4 * box);
            uint32_t p = 0;
            for (int i = 0; i < 32; i++)
                if (s & (0x80000000U >> (tg_des_p[i] - 1)))
                    p |= 0x80000000U >> i;
            t[v] = p;
        }
        char name[8];
        snprintf(name, sizeof name, "SB%d", box + 1);
        tg_print_u32(name, t, 64);
    }
}

int main(void)
{
    printf("/* Generated by tablegen.c at build time; do not edit. */\n");
    printf("#include \"cipher_tables.h\"\n\n");
    tg_kuznyechik();
    tg_magma();
    tg_aes();
    tg_des();
    return 0;
}
