#include "crypto/gost/Gost3410ECValidate.h"

#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/Gost3410ECParams.h"

#include "modcrypto/ecp.h"
#include "modcrypto/gost3410_cofactor.h"

#include <cstdlib>
#include <cstring>
#include <memory>

static_assert(sizeof(uword_t) == sizeof(uint32_t), "the crypto core uses the 32-bit build of the shared arithmetic");

namespace icrypto {

namespace {

constexpr int N = CURVE_WORDS;
// The MOV condition: p^t mod q must differ from 1 for every t up to this bound.
constexpr int MOV_DEGREE = 31;

bool inOpenRange(const uint32_t* v, const uint32_t* bound)
{
    return !int_is_zero(v, N) && int_compare(v, bound, N) < 0;
}

// 4 a^3 + 27 b^2 mod p, in a field context whose elements are plain residues. Products never
// write over their operands.
bool isSingular(const gfp_ctx_t* field, const uint32_t* a, const uint32_t* b)
{
    uint32_t four[N] = {}, twentySeven[N] = {}, a2[N], a3[N], left[N], b2[N], right[N];
    four[N - 1] = 4;
    twentySeven[N - 1] = 27;
    gfp_square(field, a, a2);
    gfp_multiply(field, a2, a, a3);
    gfp_multiply(field, four, a3, left);
    gfp_square(field, b, b2);
    gfp_multiply(field, twentySeven, b2, right);
    gfp_add(field, left, right, left);
    return int_is_zero(left, N);
}

bool isAnomalous(const uint32_t* p, const uint32_t* q)
{
    uint32_t h[N] = {}, hq[2 * N];
    gost3410ec_get_cofactor(p, q, h);
    int_multiply(h, q, N, hq);
    return int_is_zero(hq, N) && int_equals(hq + N, p, N);
}

bool failsMovCondition(const gfp_ctx_t* fieldQ, const uint32_t* p)
{
    uint32_t wide[2 * N] = {}, base[N], power[N], next[N];
    std::memcpy(wide + N, p, sizeof(base));
    gfp_reduce(fieldQ, wide, base);
    std::memcpy(power, base, sizeof(power));
    for (int t = 1; t <= MOV_DEGREE; ++t) {
        if (int_is_one(power, N))
            return true;
        gfp_multiply(fieldQ, power, base, next);
        std::memcpy(power, next, sizeof(power));
    }
    return false;
}

int checkPoint(const uint32_t* p, const uint32_t* a, const uint32_t* b, const uint32_t* q, const uint32_t* x,
               const uint32_t* y)
{
    auto curve = std::make_unique<ecp_ctx_t>();
    auto point = std::make_unique<ecpoint_t>();
    auto result = std::make_unique<ecpoint_t>();
    ecp_init_curve(curve.get(), p, a, b, N);
    if (!ecp_is_on_curve(curve.get(), x, y))
        return CORE_POINT_NOT_ON_CURVE;
    std::memcpy(point->X, x, N * sizeof(uint32_t));
    std::memcpy(point->Y, y, N * sizeof(uint32_t));
    ecp_multiply(curve.get(), point.get(), q, result.get());
    return int_is_zero(result->X, N) && int_is_zero(result->Y, N) ? CORE_OK : CORE_POINT_ORDER;
}

} // namespace

int gost3410ec_validate_params(const uint32_t p[8], const uint32_t a[8], const uint32_t b[8], const uint32_t q[8],
                               const uint32_t x[8], const uint32_t y[8], gfp_ctx_t* fieldP, gfp_ctx_t* fieldQ)
{
    // The contexts use classic or special-form reduction, never Montgomery form, so that every
    // product below is the plain residue. Each is filled only once its modulus has the length the
    // arithmetic needs.
    if (int_bit_len(p, N) != 256)
        return CORE_P_NOT_256_BITS;
    gfp_init(fieldP, p, N, 0);
    if (!gfp_is_prime(fieldP))
        return CORE_P_NOT_PRIME;
    if (!inOpenRange(a, p))
        return CORE_A_OUT_OF_RANGE;
    if (!inOpenRange(b, p))
        return CORE_B_OUT_OF_RANGE;
    if (isSingular(fieldP, a, b))
        return CORE_CURVE_SINGULAR;
    const int qBits = int_bit_len(q, N);
    if (qBits != 255 && qBits != 256)
        return CORE_Q_BAD_LENGTH;
    gfp_init(fieldQ, q, N, 0);
    if (!gfp_is_prime(fieldQ))
        return CORE_Q_NOT_PRIME;
    if (isAnomalous(p, q))
        return CORE_CURVE_ANOMALOUS;
    if (failsMovCondition(fieldQ, p))
        return CORE_MOV_CONDITION;
    if (int_compare(x, p, N) >= 0)
        return CORE_X_OUT_OF_RANGE;
    if (!inOpenRange(y, p))
        return CORE_Y_OUT_OF_RANGE;
    return checkPoint(p, a, b, q, x, y);
}

int gost3410ec_params_init(gost3410ec_params* params, const uint8_t p[32], const uint8_t a[32], const uint8_t b[32],
                           const uint8_t q[32], const uint8_t x[32], const uint8_t y[32])
{
    if (!params || params->tag != CURVE_RECORD_TAG)
        return CORE_BAD_TAG;
    int_from_bytes(p, 32, params->p, N);
    int_from_bytes(a, 32, params->a, N);
    int_from_bytes(b, 32, params->b, N);
    int_from_bytes(q, 32, params->q, N);
    int_from_bytes(x, 32, params->x, N);
    int_from_bytes(y, 32, params->y, N);

    std::unique_ptr<gfp_ctx_t, void (*)(void*)> fieldP(static_cast<gfp_ctx_t*>(std::calloc(1, sizeof(gfp_ctx_t))),
                                                       std::free);
    std::unique_ptr<gfp_ctx_t, void (*)(void*)> fieldQ(static_cast<gfp_ctx_t*>(std::calloc(1, sizeof(gfp_ctx_t))),
                                                       std::free);
    if (!fieldP || !fieldQ)
        return CORE_NO_MEMORY;
    const int rc = gost3410ec_validate_params(params->p, params->a, params->b, params->q, params->x, params->y,
                                              fieldP.get(), fieldQ.get());
    if (rc != CORE_OK) {
        // No partial record survives: without its tag it answers 2 to every function.
        std::memset(params, 0, sizeof(*params));
        return rc;
    }
    params->state = 1;
    return CORE_OK;
}

} // namespace icrypto
