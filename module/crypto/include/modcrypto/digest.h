/* The digest object: one handle-based entry to every hash of the library, dispatched by
 * algorithm id (GOST R 34.11-94 and 2012, MD2, MD5, SHA-1, SHA-2, SHA-3). */
#ifndef MODCRYPTO_DIGEST_H
#define MODCRYPTO_DIGEST_H

#include "modcrypto/object.h"

typedef struct digest_state {
    int32_t algorithm;          /* 0 until the first successful init */
    int32_t param;              /* kept for GOST R 34.11-2012 and SHA-3 */
    void *family;               /* the family's context */
} digest_state;

MODCRYPTO_BEGIN_DECLS

MODCRYPTO_API cr_handle_t *digest_alloc(void);
/* start/start_len are read only for GOST R 34.11-94 (32 bytes, parameter = S-box set 1..8). */
MODCRYPTO_API int digest_init(cr_handle_t *handle, int algorithm, int param, const uint8_t *start,
                              int32_t start_len);
MODCRYPTO_API int digest_update(cr_handle_t *handle, const uint8_t *data, uint32_t len);
/* out must hold the algorithm's output length; *out_len receives it. */
MODCRYPTO_API int digest_dofinal(cr_handle_t *handle, uint8_t *out, uint32_t *out_len);
MODCRYPTO_API int digest_free(cr_handle_t *handle);
/* Frees the family context by algorithm (the state itself stays). */
MODCRYPTO_API void digest_int_free(digest_state *state);
/* Output length of a digest algorithm and parameter, 0 when unknown. */
MODCRYPTO_API uint32_t digest_output_len(int algorithm, int param);

MODCRYPTO_END_DECLS

#endif
