/* RSA contexts: key loading and the raw operations on mbed TLS big numbers. */
#include <stdlib.h>

#include "rsa_internal.h"

static void rsa_init_numbers(rsa_ctx *ctx)
{
    mbedtls_mpi_init(&ctx->N);
    mbedtls_mpi_init(&ctx->E);
    mbedtls_mpi_init(&ctx->D);
    mbedtls_mpi_init(&ctx->RR);
}

rsa_ctx *_rsa_alloc(void)
{
    rsa_ctx *ctx = calloc(1, sizeof(*ctx));
    if (!ctx)
        return NULL;
    ctx->tag = RSA_CTX_TAG;
    rsa_init_numbers(ctx);
    return ctx;
}

static void rsa_release_numbers(rsa_ctx *ctx)
{
    mbedtls_mpi_free(&ctx->N);
    mbedtls_mpi_free(&ctx->E);
    mbedtls_mpi_free(&ctx->D);
    mbedtls_mpi_free(&ctx->RR);
}

static void rsa_reset(rsa_ctx *ctx)
{
    rsa_release_numbers(ctx);
    secure_set(ctx, 0, sizeof(*ctx));
    ctx->tag = RSA_CTX_TAG;
    rsa_init_numbers(ctx);
}

int _rsa_init(rsa_ctx *ctx, int bits, uint32_t e, const uint8_t *d, const uint8_t *n)
{
    if (!ctx || ctx->tag != RSA_CTX_TAG)
        return CR_ERR_BAD_OBJECT;
    if (bits < 128 || e < 3 || !n)
        return CR_ERR_RSA_INPUT;
    rsa_reset(ctx);
    ctx->len = (bits + 7) / 8;
    ctx->bits = bits;
    int rc = mbedtls_mpi_read_binary(&ctx->N, n, (size_t)ctx->len);
    if (rc == 0 && (int)mbedtls_mpi_bitlen(&ctx->N) != bits)
        rc = CR_ERR_PARAM;
    if (rc == 0)
        rc = mbedtls_mpi_lset(&ctx->E, (mbedtls_mpi_sint)e);
    if (rc == 0 && d)
        rc = mbedtls_mpi_read_binary(&ctx->D, d, (size_t)ctx->len);
    if (rc) {
        rsa_reset(ctx);
        return rc;
    }
    ctx->padding = 0;
    return 0;
}

void _rsa_free(rsa_ctx *ctx)
{
    if (!ctx || ctx->tag != RSA_CTX_TAG)
        return;
    rsa_release_numbers(ctx);
    secure_set(ctx, 0, sizeof(*ctx));
    free(ctx);
}

/* out = in^exp mod N; dependency failures come back as base + their code. */
static int rsa_exp(rsa_ctx *ctx, const mbedtls_mpi *exp, const uint8_t *in, uint8_t *out, int32_t base)
{
    mbedtls_mpi x, y;
    mbedtls_mpi_init(&x);
    mbedtls_mpi_init(&y);
    int rc = mbedtls_mpi_read_binary(&x, in, (size_t)ctx->len);
    if (rc == 0 && mbedtls_mpi_cmp_mpi(&x, &ctx->N) >= 0) {
        rc = CR_ERR_RSA_INPUT;
        goto cleanup;
    }
    if (rc == 0)
        rc = mbedtls_mpi_exp_mod(&y, &x, exp, &ctx->N, &ctx->RR);
    if (rc == 0)
        rc = mbedtls_mpi_write_binary(&y, out, (size_t)ctx->len);
    if (rc)
        rc = (int)(int32_t)((uint32_t)base + (uint32_t)rc);
cleanup:
    mbedtls_mpi_free(&x);
    mbedtls_mpi_free(&y);
    return rc;
}

int rsa_public(rsa_ctx *ctx, const uint8_t *in, uint8_t *out)
{
    return rsa_exp(ctx, &ctx->E, in, out, CR_CODE(0x80000A05));
}

int rsa_private(rsa_ctx *ctx, const uint8_t *in, uint8_t *out)
{
    return rsa_exp(ctx, &ctx->D, in, out, CR_CODE(0x80000A06));
}
