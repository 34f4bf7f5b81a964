#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/Gost3410ECContext.h"
#include "crypto/gost/IcryptoErrors.h"

#include "base/text/SecureZero.h"

#include <memory>
#include <new>

namespace icrypto {

namespace {

constexpr int N = CURVE_WORDS;
constexpr int SEEDING_ATTEMPTS = 5;

// The context's own generator: a new one is seeded with 40 bytes of the caller's; an existing one
// takes 40 fresh bytes of it as further seed.
int seedOwnGenerator(gost3410ec_ctx* ctx, prng_ctx* callers)
{
    uint8_t seed[PRNG_SEED_SIZE];
    int rc;
    if (ctx->prng) {
        rc = prng_next_bytes(callers, seed, PRNG_SEED_SIZE);
        if (rc == CORE_OK)
            rc = prng_update_seed(ctx->prng, seed, PRNG_SEED_SIZE);
    } else if (!(ctx->prng = prng_alloc())) {
        rc = CORE_NO_MEMORY;
    } else {
        rc = CORE_GENERATOR_FAILURE;
        for (int attempt = 0; attempt < SEEDING_ATTEMPTS && rc != CORE_OK; ++attempt) {
            if (const int drawn = prng_next_bytes(callers, seed, PRNG_SEED_SIZE)) {
                rc = drawn;
                break;
            }
            rc = prng_init(ctx->prng, seed) == CORE_OK ? CORE_OK : CORE_GENERATOR_FAILURE;
        }
    }
    qs::secureZero(seed, sizeof(seed));
    return rc;
}

int initSign(gost3410ec_ctx* ctx, const gost3410ec_params* params, const uint8_t privateKey[32], prng_ctx* prng)
{
    // The generator stays: a context signing again re-seeds it with fresh bytes of the caller's.
    const bool wasReady = ctx->signReady || ctx->verifyReady;
    ctx->signReady = 0;
    ctx->verifyReady = 0;
    freePublicKey(ctx);
    int_from_bytes(privateKey, 32, ctx->d, N);
    if (int_is_zero(ctx->d, N) || int_compare(ctx->d, params->q, N) >= 0)
        return CORE_BAD_PRIVATE_KEY;
    if (const int rc = seedOwnGenerator(ctx, prng))
        return rc;
    if (const int rc = prepareCurve(ctx, params, wasReady))
        return rc;
    ctx->signReady = 1;
    return CORE_OK;
}

} // namespace

int gost3410ec_init_sign(gost3410ec_ctx* ctx, const gost3410ec_params* params, const uint8_t privateKey[32],
                         prng_ctx* prng)
{
    if (!ctx || ctx->tag != SIGNATURE_CTX_TAG || !params || params->tag != CURVE_RECORD_TAG || !prng ||
        prng->tag != PRNG_TAG)
        return CORE_BAD_TAG;
    if (params->state != 1 || prng->state != 1)
        return CORE_NOT_READY;
    const int rc = initSign(ctx, params, privateKey, prng);
    if (rc != CORE_OK)
        resetContext(ctx);
    return rc;
}

int gost3410ec_opt_sign(gost3410ec_ctx* ctx, const gost3410ec_precomp* basePoint, const uint8_t hash[32],
                        uint8_t signature[64])
{
    if (!ctx || ctx->tag != SIGNATURE_CTX_TAG)
        return CORE_BAD_TAG;
    if (!ctx->signReady)
        return CORE_NOT_READY;
    if (const int rc = useCombFor(basePoint, &ctx->basePoint))
        return rc;

    uint32_t e[N], k[N], r[N], s[N], rd[N], ke[N];
    auto point = std::make_unique<ecpoint_t>();
    hashToScalar(ctx, hash, e);
    int rc;
    for (;;) {
        if ((rc = int_rand(ctx->prng, ctx->curveCopy.q, N, k)) != CORE_OK)
            break;
        ecp_dual_multiply(&ctx->curve, &ctx->basePoint.pre, k, nullptr, nullptr, point.get());
        reduceModOrder(ctx, point->X, r);
        if (int_is_zero(r, N))
            continue;
        gfp_multiply(&ctx->order, r, ctx->d, rd);
        gfp_multiply(&ctx->order, k, e, ke);
        gfp_add(&ctx->order, rd, ke, s);
        if (int_is_zero(s, N))
            continue;
        int_to_bytes(r, N, signature, 32);
        int_to_bytes(s, N, signature + 32, 32);
        break;
    }
    dropComb(&ctx->basePoint);
    qs::secureZero(k, sizeof(k));
    qs::secureZero(ke, sizeof(ke));
    qs::secureZero(rd, sizeof(rd));
    qs::secureZero(point.get(), sizeof(ecpoint_t));
    return rc;
}

int gost3410ec_sign(gost3410ec_ctx* ctx, const uint8_t hash[32], uint8_t signature[64])
{
    return gost3410ec_opt_sign(ctx, nullptr, hash, signature);
}

} // namespace icrypto

Gost3410ECSign::Gost3410ECSign(const icrypto::gost3410ec_params* params, const std::vector<uint8_t>& privateKey,
                               icrypto::prng_ctx* prng)
    : ctx_(icrypto::gost3410ec_alloc())
{
    if (!ctx_)
        throw std::bad_alloc();
    if (privateKey.size() < icrypto::GOST3410_PRIVATE_KEY_SIZE ||
        icrypto::gost3410ec_init_sign(ctx_, params, privateKey.data(), prng) != CORE_OK) {
        icrypto::gost3410ec_free(ctx_);
        ctx_ = nullptr;
        throw icrypto::Gost3410Error();
    }
}

Gost3410ECSign::~Gost3410ECSign()
{
    icrypto::gost3410ec_free(ctx_);
}

std::vector<uint8_t> Gost3410ECSign::sign(const std::vector<uint8_t>& hash)
{
    if (hash.size() < icrypto::GOST3410_HASH_SIZE)
        throw icrypto::Gost3410Error();
    std::vector<uint8_t> signature(icrypto::GOST3410_SIGNATURE_SIZE);
    if (icrypto::gost3410ec_opt_sign(ctx_, nullptr, hash.data(), signature.data()) != CORE_OK) {
        icrypto::gost3410ec_free(ctx_);
        ctx_ = nullptr;
        throw icrypto::Gost3410Error();
    }
    return signature;
}
