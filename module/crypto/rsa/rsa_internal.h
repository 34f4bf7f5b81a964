/* The RSA context and the hash helpers shared by the RSA files. */
#ifndef MODCRYPTO_RSA_INTERNAL_H
#define MODCRYPTO_RSA_INTERNAL_H

#include <mbedtls/bignum.h>

#include "modcrypto/rsa.h"

#define RSA_CTX_TAG 0xe1e1e1e1ull

struct rsa_ctx {
    uint64_t tag;
    int32_t len;
    int32_t bits;
    mbedtls_mpi N, E, D, RR;
    int32_t padding;
};

/* The DigestInfo prefix of a hash type (types 3..7), or NULL. */
const uint8_t *rsa_digest_info(int hash_type, int *prefix_len, int *digest_len);
/* One-shot digest of the hash type (3, 5, 6, 7): the digest length, or 0 for another type. */
int rsa_hash(int hash_type, const uint8_t *data, size_t len, uint8_t *out);

#endif
