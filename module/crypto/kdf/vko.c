/* Elliptic-curve key agreement: plain Diffie-Hellman on the GOST R 34.10-2001 curves, VKO GOST R
 * 34.10-2001 (RFC 4357) and VKO GOST R 34.10-2012 (RFC 7836) with a private key of the key list. */
#include <string.h>

#include "modcrypto/bigint.h"
#include "modcrypto/gost3410_cofactor.h"
#include "modcrypto/gost3411.h"
#include "modcrypto/kdf.h"
#include "modcrypto/keylist.h"
#include "modcrypto/streebog.h"

/* Computes a shared secret from a private key in the key list and a peer's public point, and
   stores the result as a new node in the list. ka_dh checks the lengths and picks the method; the
   function it calls checks the curve number, reads the key, multiplies the point and, except in
   plain Diffie-Hellman, hashes it. The 2012 path shares one core with the functions that take raw
   numbers and skip the key list. Numbers are big-endian at the interface, and points are turned to
   little-endian just before hashing. */
#define VKO_UKM_MAX 8

/* Indexed by curve - CR_PARAM_CURVE_2001_TEST, so the order must follow the curve constants. The
   range checks in the two 2001 functions are what keeps the index within the table. */
static const gost3410ec_int_params_t *const vko_curves_2001[] = {
    &GOST3410EC_DEFAULT_PARAMS_1, &GOST3410EC_DEFAULT_PARAMS_2, &GOST3410EC_DEFAULT_PARAMS_3,
    &GOST3410EC_DEFAULT_PARAMS_4, &GOST3410EC_DEFAULT_PARAMS_5};
/* The same scheme with CR_PARAM_CURVE_2012_512_TEST as the base. A new entry also needs the upper
   bound in dh_gost3410ec_2012_vko raised. */
static const gost3410ec_2012_params *const vko_curves_2012[] = {
    &GOST3410EC_2012_DEFAULT_PARAMS_1, &GOST3410EC_2012_DEFAULT_PARAMS_2, &GOST3410EC_2012_DEFAULT_PARAMS_3,
    &GOST3410EC_2012_DEFAULT_PARAMS_4, &GOST3410EC_2012_DEFAULT_PARAMS_5, &GOST3410EC_2012_DEFAULT_PARAMS_6,
    &GOST3410EC_2012_DEFAULT_PARAMS_7};

/* The buffers must not overlap: reversing 01 02 03 in place would give 03 02 03. */
static void vko_reverse(uint8_t *dst, const uint8_t *src, size_t n)
{
    for (size_t i = 0; i < n; i++)
        dst[i] = src[n - 1 - i];
}

/* k = UKM (big-endian, at most 8 bytes) * d mod q, all numbers of n words, k as bytes. */
static void vko_ukm_times_key(const uword_t *q, int n, const uint8_t *d, int d_len, const uint8_t *ukm,
                              uint32_t ukm_len, uint8_t *k)
{
    /* The product of two n-word numbers takes up to 2n words, hence the double size of prod. */
    uword_t dw[INT_MAX_WORDS], uw[INT_MAX_WORDS], prod[2 * INT_MAX_WORDS], r[INT_MAX_WORDS];
    int_from_bytes(d, d_len, dw, n);
    int_from_bytes(ukm, (int)ukm_len, uw, n);
    int_multiply(dw, uw, n, prod);
    /* Only the remainder is kept. With q = 13, d = 7 and UKM = 5 the product 35 leaves 9. As the
       remainder is below q, it fits in d_len bytes. */
    int_divide(prod, q, n, NULL, r);
    int_to_bytes(r, n, k, d_len);
    secure_set(dw, 0, sizeof dw);
    secure_set(prod, 0, sizeof prod);
    secure_set(r, 0, sizeof r);
}

/* ORs all bytes together and doesn't stop at the first non-zero one, so the running time doesn't
   depend on the secret point. */
static int vko_is_zero(const uint8_t *p, size_t n)
{
    uint8_t acc = 0;
    for (size_t i = 0; i < n; i++)
        acc |= p[i];
    return acc == 0;
}

/* d, X and Y are 64 bytes each, and out gets 64 or 32 bytes depending on size_512. The scalar is
   built in two modular products, UKM first and cofactor second, and the resulting point is hashed.
   opt is only passed on to the point multiplication, and callers without such data give NULL. */
int gost3410ec_shared_secret_core(const gost3410ec_2012_params *params, const gost3410ec_2012_opt_data *opt,
                                  const uint8_t *d, const uint8_t *X, const uint8_t *Y, const uint8_t *ukm,
                                  uint32_t ukm_len, int size_512, uint8_t *out)
{
    uint8_t k[64], point[128], le[128], digest[64];
    const int n = GOST3410EC_2012_WORDS;
    if (params == NULL || params->tag != GOST3410EC_2012_PARAMS_TAG || params->valid != 1)
        return CR_ERR_BAD_OBJECT;
    if (ukm_len > VKO_UKM_MAX)
        return CR_ERR_PARAM;
    uword_t dw[GOST3410EC_2012_WORDS];
    int_from_bytes(d, 64, dw, n);
    /* The range 1 to q - 1 has to be tested before the multiplication, since the reduction mod q
       would hide a bad key: q + 5 would act as 5. */
    int key_ok = !int_is_zero(dw, n) && int_compare(dw, params->q, n) < 0;
    secure_set(dw, 0, sizeof dw);
    if (!key_ok)
        return CR_ERR_PRIVKEY_RANGE;
    vko_ukm_times_key(params->q, n, d, 64, ukm, ukm_len, k);
    /* K = (m/q * UKM * d mod q) * Q (RFC 7836): on a curve whose cofactor m/q is not 1 (the 512-bit
     * set C has 4) both parties and other implementations agree only with the cofactor applied. */
    uword_t h[GOST3410EC_2012_WORDS];
    uint8_t cofactor[64];
    gost3410ec_2012_get_cofactor(params->p, params->q, h);
    int_to_bytes(h, n, cofactor, sizeof cofactor);
    /* The cofactor goes in through the UKM parameter; the 8-byte limit is checked only above, so
       64 bytes are fine here. k may be both input and output because it is read into words before
       the result is written. */
    vko_ukm_times_key(params->q, n, k, 64, cofactor, sizeof cofactor, k);
    int rc = gost3410ec_2012_dh_core(params, opt, k, X, Y, point);
    /* An all-zero result means the multiplication gave no usable point, so the peer's key is
       blamed and nothing is hashed. */
    if (rc == CR_OK && vko_is_zero(point, sizeof point))
        rc = CR_ERR_KA_PEER;
    if (rc == CR_OK) {
        /* The hash input is little-endian X followed by little-endian Y, so each half is reversed
           separately and keeps its place. */
        vko_reverse(le, point, 64);
        vko_reverse(le + 64, point + 64, 64);
        gost3411_2012_ctx *h = gost3411_2012_alloc();
        if (h == NULL)
            rc = CR_ERR_MEMORY;
        else {
            rc = gost3411_2012_init(h, size_512 ? 1 : 0);
            if (rc == CR_OK)
                rc = gost3411_2012_update(h, le, sizeof le);
            if (rc == CR_OK)
                rc = gost3411_2012_dofinal(h, digest);
            gost3411_2012_free(h);
        }
        /* out is written only on success, so after an error the caller's buffer is unchanged. */
        if (rc == CR_OK)
            vko_reverse(out, digest, size_512 ? 64 : 32);
    }
    /* Reached on failure as well. The early returns above leave before any of these buffers is
       filled. */
    secure_set(k, 0, sizeof k);
    secure_set(point, 0, sizeof point);
    secure_set(le, 0, sizeof le);
    secure_set(digest, 0, sizeof digest);
    return rc;
}

int vko_gostr3410_2012_256(const gost3410ec_2012_params *params, const uint8_t *d, const uint8_t *X, const uint8_t *Y,
                           const uint8_t *ukm, uint32_t ukm_len, uint8_t out[32])
{
    return gost3410ec_shared_secret_core(params, NULL, d, X, Y, ukm, ukm_len, 0, out);
}

int vko_gostr3410_2012_512(const gost3410ec_2012_params *params, const uint8_t *d, const uint8_t *X, const uint8_t *Y,
                           const uint8_t *ukm, uint32_t ukm_len, uint8_t out[64])
{
    return gost3410ec_shared_secret_core(params, NULL, d, X, Y, ukm, ukm_len, 1, out);
}

int vko_gostr3410_2012_256_opt(const gost3410ec_2012_params *params, const gost3410ec_2012_opt_data *opt,
                               const uint8_t *d, const uint8_t *X, const uint8_t *Y, const uint8_t *ukm,
                               uint32_t ukm_len, uint8_t out[32])
{
    return gost3410ec_shared_secret_core(params, opt, d, X, Y, ukm, ukm_len, 0, out);
}

int vko_gostr3410_2012_512_opt(const gost3410ec_2012_params *params, const gost3410ec_2012_opt_data *opt,
                               const uint8_t *d, const uint8_t *X, const uint8_t *Y, const uint8_t *ukm,
                               uint32_t ukm_len, uint8_t out[64])
{
    return gost3410ec_shared_secret_core(params, opt, d, X, Y, ukm, ukm_len, 1, out);
}

/* Reads a private key of the expected type bound to the curve. */
static int vko_read_key(int32_t key_id, uint8_t want_type, int curve, uint8_t *d, int32_t size)
{
    uint8_t type = 0, attribute = 0;
    /* On a type or curve mismatch d already holds the key bytes, so callers wipe it whatever this
       function returns. */
    int rc = klist_get_node(key_id, &type, d, size, NULL, NULL, 0, NULL, NULL, &attribute, NULL);
    if (rc != CR_OK)
        return rc;
    /* The type is compared first, so a key with both the wrong type and the wrong curve gives
       CR_ERR_KEY_TYPE. */
    if (type != want_type)
        return CR_ERR_KEY_TYPE;
    return attribute == curve ? CR_OK : CR_ERR_PARAM;
}

/* Stores the raw point, X || Y in 64 bytes, without UKM or hash. */
int dh_gost3410ec(int curve, int32_t key_id, const uint8_t *X, const uint8_t *Y, int32_t *id)
{
    uint8_t d[32], point[64];
    if (curve < CR_PARAM_CURVE_2001_TEST || curve > CR_PARAM_CURVE_SECP256R1_GOST)
        return CR_ERR_PARAM;
    int rc = vko_read_key(key_id, CR_KEY_GOST3410_256, curve, d, sizeof d);
    if (rc == CR_OK)
        rc = gost3410ec_dh_core(vko_curves_2001[curve - CR_PARAM_CURVE_2001_TEST], NULL, d, X, Y, point);
    if (rc == CR_OK)
        rc = klist_add_node(id, CR_KEY_GOST2001_AGREED, point, sizeof point, NULL, 0, 0, (uint8_t)curve);
    secure_set(d, 0, sizeof d);
    secure_set(point, 0, sizeof point);
    return rc;
}

/* ukm must point to 8 bytes. The length isn't a parameter here; ka_dh checks it beforehand. */
int dh_gost3410ec_rfc4357(int curve, int32_t key_id, const uint8_t *X, const uint8_t *Y, const uint8_t *ukm,
                          int32_t *id)
{
    uint8_t d[32], k[32], point[64], le[64], kek[32];
    if (curve < CR_PARAM_CURVE_2001_TEST || curve > CR_PARAM_CURVE_SECP256R1_GOST)
        return CR_ERR_PARAM;
    const gost3410ec_int_params_t *params = vko_curves_2001[curve - CR_PARAM_CURVE_2001_TEST];
    int rc = vko_read_key(key_id, CR_KEY_GOST3410_256, curve, d, sizeof d);
    if (rc == CR_OK) {
        vko_ukm_times_key(params->q, GOST3410EC_WORDS, d, 32, ukm, 8, k);
        rc = gost3410ec_dh_core(params, NULL, k, X, Y, point);
    }
    if (rc == CR_OK) {
        /* The point as little-endian X || Y, hashed with the CryptoPro hash set. */
        vko_reverse(le, point, 32);
        vko_reverse(le + 32, point + 32, 32);
        /* The hash goes into the list as it comes, without the final reversal done for the 2012
           curves. */
        rc = kdf_2001_1(le, sizeof le, CR_PARAM_SBOX_R3411_CRYPTOPRO, NULL, 0, kek);
        if (rc == CR_OK)
            rc = klist_add_node(id, CR_KEY_GOST2001_AGREED, kek, sizeof kek, NULL, 0, 0, (uint8_t)curve);
    }
    secure_set(d, 0, sizeof d);
    secure_set(k, 0, sizeof k);
    secure_set(point, 0, sizeof point);
    secure_set(le, 0, sizeof le);
    secure_set(kek, 0, sizeof kek);
    return rc;
}

/* kek is sized for the larger hash, and the node takes 64 or 32 bytes of it. The curve number is
   kept as the node's attribute. */
int dh_gost3410ec_2012_vko(int curve, int32_t key_id, const uint8_t *X, const uint8_t *Y, const uint8_t *ukm,
                           uint32_t ukm_len, int size_512, int32_t *id)
{
    uint8_t d[64], kek[64];
    if (curve < CR_PARAM_CURVE_2012_512_TEST || curve > CR_PARAM_CURVE_512REC_CRYPTOPRO_C)
        return CR_ERR_PARAM;
    int rc = vko_read_key(key_id, CR_KEY_GOST3410_512, curve, d, sizeof d);
    if (rc == CR_OK)
        rc = gost3410ec_shared_secret_core(vko_curves_2012[curve - CR_PARAM_CURVE_2012_512_TEST], NULL, d, X, Y, ukm,
                                           ukm_len, size_512, kek);
    if (rc == CR_OK)
        rc = klist_add_node(id, CR_KEY_GOST2012_AGREED, kek, size_512 ? 64 : 32, NULL, 0, 0, (uint8_t)curve);
    secure_set(d, 0, sizeof d);
    secure_set(kek, 0, sizeof kek);
    return rc;
}

/* The functions below take bare pointers and assume fixed sizes, so the coordinate lengths must be
   checked here. */
int ka_dh(int method, int curve, int32_t key_id, const uint8_t *X, const uint8_t *Y, uint32_t x_len, uint32_t y_len,
          const uint8_t *ukm, uint32_t ukm_len, int32_t *id)
{
    switch (method) {
    case KA_DH_2001:
        if (x_len != 32 || y_len != 32)
            return CR_ERR_PARAM;
        return dh_gost3410ec(curve, key_id, X, Y, id);
    case KA_DH_2001_RFC4357:
        if (x_len != 32 || y_len != 32 || ukm == NULL || ukm_len != 8)
            return CR_ERR_PARAM;
        return dh_gost3410ec_rfc4357(curve, key_id, X, Y, ukm, id);
    case KA_VKO_2012_256:
    case KA_VKO_2012_512:
        /* Exactly 8 bytes of UKM are required, although the core would take fewer. */
        if (x_len != 64 || y_len != 64 || ukm == NULL || ukm_len != 8)
            return CR_ERR_PARAM;
        return dh_gost3410ec_2012_vko(curve, key_id, X, Y, ukm, ukm_len, method == KA_VKO_2012_512, id);
    default:
        return CR_ERR_ALGORITHM;
    }
}
