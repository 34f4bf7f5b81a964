#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/Gost3410ECContext.h"
#include "crypto/gost/IcryptoErrors.h"

#include "base/text/SecureZero.h"

#include <memory>
#include <new>

namespace icrypto {

namespace {

constexpr int N = CURVE_WORDS;

int initVerify(gost3410ec_ctx* ctx, const gost3410ec_params* params, const uint8_t x[32], const uint8_t y[32])
{
    const bool wasReady = ctx->signReady || ctx->verifyReady;
    // Keep an existing public-key table for reuse; only the generator and the key go.
    prng_free(ctx->prng);
    ctx->prng = nullptr;
    qs::secureZero(ctx->d, sizeof(ctx->d));
    ctx->signReady = 0;
    ctx->verifyReady = 0;
    if (const int rc = prepareCurve(ctx, params, wasReady))
        return rc;
    uint32_t X[N], Y[N];
    int_from_bytes(x, 32, X, N);
    int_from_bytes(y, 32, Y, N);
    if (int_compare(X, params->p, N) >= 0)
        return CORE_PUBLIC_X_RANGE;
    if (int_is_zero(Y, N) || int_compare(Y, params->p, N) >= 0)
        return CORE_PUBLIC_Y_RANGE;
    if (!ecp_is_on_curve(&ctx->curve, X, Y))
        return CORE_PUBLIC_NOT_ON_CURVE;
    if (const int rc = preparePublicKeyTable(ctx, X, Y))
        return rc;
    ctx->verifyReady = 1;
    return CORE_OK;
}

} // namespace

int gost3410ec_init_verify(gost3410ec_ctx* ctx, const gost3410ec_params* params, const uint8_t x[32],
                           const uint8_t y[32])
{
    if (!ctx || ctx->tag != SIGNATURE_CTX_TAG || !params || params->tag != CURVE_RECORD_TAG)
        return CORE_BAD_TAG;
    if (params->state != 1)
        return CORE_NOT_READY;
    const int rc = initVerify(ctx, params, x, y);
    if (rc != CORE_OK)
        resetContext(ctx);
    return rc;
}

int gost3410ec_opt_verify(gost3410ec_ctx* ctx, const gost3410ec_precomp* basePoint,
                          const gost3410ec_precomp* publicKey, const uint8_t hash[32], const uint8_t signature[64])
{
    if (!ctx || ctx->tag != SIGNATURE_CTX_TAG)
        return CORE_BAD_TAG;
    if (!ctx->verifyReady)
        return CORE_NOT_READY;
    int rc = useCombFor(basePoint, &ctx->basePoint);
    if (rc == CORE_OK)
        rc = useCombFor(publicKey, ctx->publicKey);
    if (rc != CORE_OK) {
        dropComb(&ctx->basePoint);
        dropComb(ctx->publicKey);
        return rc;
    }

    const uint32_t* q = ctx->curveCopy.q;
    uint32_t r[N], s[N], e[N], v[N], z1[N], rv[N], z2[N], R[N];
    int_from_bytes(signature, 32, r, N);
    int_from_bytes(signature + 32, 32, s, N);
    rc = CORE_BAD_SIGNATURE;
    if (!int_is_zero(r, N) && !int_is_zero(s, N) && int_compare(r, q, N) < 0 && int_compare(s, q, N) < 0) {
        hashToScalar(ctx, hash, e);
        gfp_invert(&ctx->order, e, v);
        gfp_multiply(&ctx->order, s, v, z1);
        gfp_multiply(&ctx->order, r, v, rv);
        int_subtract(q, rv, N, z2);
        auto point = std::make_unique<ecpoint_t>();
        ecp_dual_multiply(&ctx->curve, &ctx->basePoint.pre, z1, &ctx->publicKey->pre, z2, point.get());
        reduceModOrder(ctx, point->X, R);
        if (int_equals(R, r, N))
            rc = CORE_OK;
    }
    dropComb(&ctx->basePoint);
    dropComb(ctx->publicKey);
    return rc;
}

int gost3410ec_verify(gost3410ec_ctx* ctx, const uint8_t hash[32], const uint8_t signature[64])
{
    return gost3410ec_opt_verify(ctx, nullptr, nullptr, hash, signature);
}

} // namespace icrypto

Gost3410ECSignVerify::Gost3410ECSignVerify(const icrypto::gost3410ec_params* params,
                                           const std::vector<uint8_t>& publicKey)
    : ctx_(icrypto::gost3410ec_alloc())
{
    if (!ctx_)
        throw std::bad_alloc();
    if (publicKey.size() < icrypto::GOST3410_PUBLIC_KEY_SIZE ||
        icrypto::gost3410ec_init_verify(ctx_, params, publicKey.data(), publicKey.data() + 32) != CORE_OK) {
        icrypto::gost3410ec_free(ctx_);
        ctx_ = nullptr;
        throw icrypto::Gost3410VerifyError();
    }
}

Gost3410ECSignVerify::~Gost3410ECSignVerify()
{
    icrypto::gost3410ec_free(ctx_);
}

bool Gost3410ECSignVerify::verify(const std::vector<uint8_t>& hash, const std::vector<uint8_t>& signature)
{
    if (hash.size() < icrypto::GOST3410_HASH_SIZE || signature.size() < icrypto::GOST3410_SIGNATURE_SIZE)
        throw icrypto::Gost3410VerifyError();
    switch (icrypto::gost3410ec_opt_verify(ctx_, nullptr, nullptr, hash.data(), signature.data())) {
    case CORE_OK:
        return true;
    case CORE_BAD_SIGNATURE:
        return false;
    default:
        throw icrypto::Gost3410VerifyError();
    }
}
