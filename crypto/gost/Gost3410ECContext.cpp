#include "crypto/gost/Gost3410ECContext.h"

#include "crypto/gost/BlockWords.h"
#include "crypto/gost/CoreCodes.h"

#include "base/text/SecureZero.h"

#include <cstdlib>
#include <cstring>

namespace icrypto {

namespace {

constexpr int N = CURVE_WORDS;

bool allocTable(PointTable* table)
{
    table->pre.win = static_cast<uword_t*>(std::calloc(ECP_TABLE_WORDS(ECP_WIN_ENTRIES, N), sizeof(uword_t)));
    table->pre.naf = static_cast<int32_t*>(std::calloc(ECP_NAF_DIGITS(N), sizeof(int32_t)));
    return table->pre.win && table->pre.naf;
}

void freeTable(PointTable* table)
{
    std::free(table->pre.win);
    std::free(table->pre.naf);
    table->pre.win = nullptr;
    table->pre.naf = nullptr;
}

} // namespace

void freePublicKey(gost3410ec_ctx* ctx)
{
    if (!ctx->publicKey)
        return;
    freeTable(ctx->publicKey);
    std::free(ctx->publicKey);
    ctx->publicKey = nullptr;
}

gost3410ec_ctx* gost3410ec_alloc()
{
    auto* ctx = static_cast<gost3410ec_ctx*>(std::calloc(1, sizeof(gost3410ec_ctx)));
    if (!ctx)
        return nullptr;
    if (!allocTable(&ctx->basePoint)) {
        freeTable(&ctx->basePoint);
        std::free(ctx);
        return nullptr;
    }
    ctx->tag = SIGNATURE_CTX_TAG;
    return ctx;
}

void resetContext(gost3410ec_ctx* ctx)
{
    prng_free(ctx->prng);
    ctx->prng = nullptr;
    freePublicKey(ctx);
    qs::secureZero(ctx->d, sizeof(ctx->d));
    ctx->signReady = 0;
    ctx->verifyReady = 0;
}

void gost3410ec_clear(gost3410ec_ctx* ctx)
{
    if (ctx && ctx->tag == SIGNATURE_CTX_TAG)
        resetContext(ctx);
}

void gost3410ec_free(gost3410ec_ctx* ctx)
{
    if (!ctx || ctx->tag != SIGNATURE_CTX_TAG)
        return;
    resetContext(ctx);
    freeTable(&ctx->basePoint);
    qs::secureZero(ctx, sizeof(*ctx));
    std::free(ctx);
}

int prepareCurve(gost3410ec_ctx* ctx, const gost3410ec_params* params, bool wasReady)
{
    if (wasReady && gost3410ec_params_equals(&ctx->curveCopy, params))
        return CORE_OK;
    ecp_init(&ctx->curve, params);
    gfp_init(&ctx->order, params->q, N, 0);
    std::memcpy(ctx->basePoint.x, params->x, sizeof(ctx->basePoint.x));
    std::memcpy(ctx->basePoint.y, params->y, sizeof(ctx->basePoint.y));
    if (const int rc = ecp_calc_win_precomp(&ctx->curve, params->x, params->y, ECP_WINDOW, ctx->basePoint.pre.win))
        return rc;
    ctx->curveCopy = *params;
    return CORE_OK;
}

int preparePublicKeyTable(gost3410ec_ctx* ctx, const uint32_t x[8], const uint32_t y[8])
{
    if (!ctx->publicKey) {
        ctx->publicKey = static_cast<PointTable*>(std::calloc(1, sizeof(PointTable)));
        if (!ctx->publicKey || !allocTable(ctx->publicKey)) {
            freePublicKey(ctx);
            return CORE_NO_MEMORY;
        }
    }
    std::memcpy(ctx->publicKey->x, x, sizeof(ctx->publicKey->x));
    std::memcpy(ctx->publicKey->y, y, sizeof(ctx->publicKey->y));
    return ecp_calc_win_precomp(&ctx->curve, x, y, ECP_WINDOW, ctx->publicKey->pre.win);
}

int useCombFor(const gost3410ec_precomp* record, PointTable* table)
{
    if (!record)
        return CORE_OK;
    if (record->tag != PRECOMP_RECORD_TAG)
        return CORE_BAD_TAG;
    if (record->count == 0)
        return CORE_OK;
    if (std::memcmp(record->x, table->x, sizeof(table->x)) != 0 ||
        std::memcmp(record->y, table->y, sizeof(table->y)) != 0 || !record->table)
        return CORE_PRECOMP_MISMATCH;
    table->pre.comb = record->table;
    table->pre.h = record->count;
    table->pre.d = record->step;
    return CORE_OK;
}

void dropComb(PointTable* table)
{
    table->pre.comb = nullptr;
    table->pre.h = 0;
    table->pre.d = 0;
}

void reduceModOrder(const gost3410ec_ctx* ctx, const uint32_t x[8], uint32_t out[8])
{
    uint32_t wide[2 * N] = {};
    std::memcpy(wide + N, x, N * sizeof(uint32_t));
    gfp_reduce(&ctx->order, wide, out);
}

void hashToScalar(const gost3410ec_ctx* ctx, const uint8_t hash[32], uint32_t e[8])
{
    uint32_t h[N];
    int_from_bytes(hash, 32, h, N);
    reduceModOrder(ctx, h, e);
    if (int_is_zero(e, N))
        e[N - 1] = 1;
}

int int_rand(prng_ctx* prng, const uint32_t* bound, int n, uint32_t* out)
{
    const int bits = int_bit_len(bound, n);
    uint8_t bytes[4];
    int rc = CORE_OK;
    do {
        // Each group of four bytes is one little-endian word, the first group the most significant.
        for (int i = 0; i < n && rc == CORE_OK; ++i) {
            rc = prng_next_bytes(prng, bytes, 4);
            out[i] = loadLe32(bytes);
        }
        if (rc != CORE_OK)
            break;
        int_truncate(out, n, bits);
    } while (int_is_zero(out, n) || int_compare(out, bound, n) >= 0);
    qs::secureZero(bytes, sizeof(bytes));
    return rc;
}

} // namespace icrypto
