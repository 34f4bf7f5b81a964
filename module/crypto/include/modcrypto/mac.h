/* Message authentication: HMAC over the library's hash functions (the h_mac family and the
 * one-shot hmac_func), and the MAC object that serves the GOST 28147-89 MAC, the CMAC of both
 * GOST R 34.12-2015 ciphers and HMAC behind a handle, with the per-key usage limits of the GOST
 * MACs. */
#ifndef MODCRYPTO_MAC_H
#define MODCRYPTO_MAC_H

#include "modcrypto/object.h"

#define H_MAC_TAG 0x39393939u

/* HMAC numbers (also the PRF numbers of PBKDF2). */
enum h_mac_number {
    HMAC_MD2 = 1,
    HMAC_MD5 = 2,
    HMAC_SHA1 = 3,
    HMAC_SHA224 = 4,
    HMAC_SHA256 = 5,
    HMAC_SHA384 = 6,
    HMAC_SHA512 = 7,
    HMAC_GOST3411_94 = 8,
    HMAC_GOST3411_2012_256 = 9,
    HMAC_GOST3411_2012_512 = 10
};

typedef struct h_mac_ctx h_mac_ctx;

/* State registered in context class 3. */
typedef struct mac_state {
    int32_t algorithm;      /* lib algorithm id; 0 before the first successful init */
    void *ctx;              /* family context */
    int32_t failed;         /* an update was refused: no value may be produced until re-init */
} mac_state_t;

MODCRYPTO_BEGIN_DECLS

MODCRYPTO_API h_mac_ctx *h_mac_alloc(void);
/* sbox: the S-box table of GOST R 34.11-94 (number 8); NULL takes the CryptoPro hash set. */
MODCRYPTO_API int h_mac_init(h_mac_ctx *ctx, int number, const uint8_t *key, uint32_t key_len, const uint8_t *sbox);
MODCRYPTO_API int h_mac_update(h_mac_ctx *ctx, const uint8_t *data, uint32_t len);
/* Writes the n-byte value; one value per init. */
MODCRYPTO_API int h_mac_dofinal(h_mac_ctx *ctx, uint8_t *out);
MODCRYPTO_API int h_mac_len(const h_mac_ctx *ctx, uint32_t *len);
MODCRYPTO_API void h_mac_free(h_mac_ctx *ctx);
/* One-shot HMAC with an optional GOST R 34.11-94 table: alloc, init, update, dofinal, free. */
MODCRYPTO_API int h_mac_compute(int number, const uint8_t *key, uint32_t key_len, const uint8_t *sbox,
                                const uint8_t *data, uint32_t len, uint8_t *out);
/* One-shot HMAC; *out_len (when given) is written only when every step succeeded. */
MODCRYPTO_API void hmac_func(int number, const uint8_t *data, uint32_t len, const uint8_t *key, uint32_t key_len,
                             uint8_t *out, uint32_t *out_len);

MODCRYPTO_API cr_handle_t *mac_alloc(void);
/* Algorithms 1 (GOST 28147-89 MAC, S-box set 1..8), 2 and 3 (CMAC of GOST R 34.12-2015), 4 (HMAC
 * GOST R 34.11-94, S-box set 1..8), 5 (HMAC GOST R 34.11-2012, parameter 38 or 39), 13..19
 * (HMAC MD2 .. SHA-512). */
MODCRYPTO_API int mac_init(cr_handle_t *handle, int algorithm, int parameter, int32_t key_id);
MODCRYPTO_API int hmac_init(cr_handle_t *handle, int algorithm, int number, int32_t key_id, const uint8_t *sbox);
/* An update that would take a GOST key past its usage limit is refused whole with
 * CR_ERR_KEY_LIMIT (*processed set to 0); the object then gives no value until it is
 * initialised again. */
MODCRYPTO_API int mac_update(cr_handle_t *handle, const uint8_t *data, uint32_t len, uint32_t *processed);
/* *out_len below the MAC length: set to it, CR_ERR_BUFFER_SMALL. */
MODCRYPTO_API int mac_dofinal(cr_handle_t *handle, uint8_t *out, uint32_t *out_len);
MODCRYPTO_API int mac_free(cr_handle_t *handle);
/* Frees the family context by algorithm, then the state. */
MODCRYPTO_API void mac_int_free(mac_state_t *state);

MODCRYPTO_END_DECLS

#endif
