#include "crypto/gost/Gost3410EC.h"
#include "crypto/gost/IcryptoErrors.h"

#include "base/text/SecureZero.h"

#include "modcrypto/ecp.h"

#include <cstring>
#include <memory>
#include <stdexcept>

namespace icrypto {

void gost3410ec_get_public_by_private(const gost3410ec_params* params, const uint8_t privateKey[32], uint8_t x[32],
                                      uint8_t y[32])
{
    constexpr int N = CURVE_WORDS;
    if (!params || params->tag != CURVE_RECORD_TAG)
        throw std::logic_error("incorrect context");
    if (params->state != 1)
        throw std::logic_error("context not ready");
    uint32_t d[N];
    int_from_bytes(privateKey, 32, d, N);
    const bool inRange = !int_is_zero(d, N) && int_compare(d, params->q, N) < 0;
    if (!inRange) {
        qs::secureZero(d, sizeof(d));
        throw InvalidPassword();
    }
    auto curve = std::make_unique<ecp_ctx_t>();
    auto base = std::make_unique<ecpoint_t>();
    auto point = std::make_unique<ecpoint_t>();
    ecp_init(curve.get(), params);
    std::memcpy(base->X, params->x, sizeof(params->x));
    std::memcpy(base->Y, params->y, sizeof(params->y));
    ecp_multiply(curve.get(), base.get(), d, point.get());
    int_to_bytes(point->X, N, x, 32);
    int_to_bytes(point->Y, N, y, 32);
    qs::secureZero(d, sizeof(d));
}

} // namespace icrypto
