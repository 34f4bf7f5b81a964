#include "crypto/gost/Gost3410ECParams.h"

#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/IcryptoErrors.h"
#include "base/text/SecureZero.h"

#include "modcrypto/bigint.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace icrypto {

gost3410ec_params* gost3410ec_params_alloc()
{
    auto* params = static_cast<gost3410ec_params*>(std::calloc(1, sizeof(gost3410ec_params)));
    if (params)
        params->tag = CURVE_RECORD_TAG;
    return params;
}

int gost3410ec_params_init_default(gost3410ec_params* params, gost3410ec_params_id_t id)
{
    if (!params || params->tag != CURVE_RECORD_TAG)
        return CORE_BAD_TAG;
    const gost3410ec_params* builtin = gost3410ec_builtin_params(id);
    if (!builtin)
        return CORE_UNKNOWN_PARAMS;
    *params = *builtin;
    return CORE_OK;
}

int gost3410ec_params_get(const gost3410ec_params* params, uint8_t p[32], uint8_t a[32], uint8_t b[32],
                          uint8_t q[32], uint8_t x[32], uint8_t y[32])
{
    if (!params || params->tag != CURVE_RECORD_TAG)
        return CORE_BAD_TAG;
    if (params->state != 1)
        return CORE_NOT_READY;
    int_to_bytes(params->p, CURVE_WORDS, p, 32);
    int_to_bytes(params->a, CURVE_WORDS, a, 32);
    int_to_bytes(params->b, CURVE_WORDS, b, 32);
    int_to_bytes(params->q, CURVE_WORDS, q, 32);
    int_to_bytes(params->x, CURVE_WORDS, x, 32);
    int_to_bytes(params->y, CURVE_WORDS, y, 32);
    return CORE_OK;
}

void gost3410ec_params_free(gost3410ec_params* params)
{
    if (!params || params->tag != CURVE_RECORD_TAG)
        return;
    qs::secureZero(params, sizeof(*params));
    std::free(params);
}

bool gost3410ec_params_equals(const gost3410ec_params* first, const gost3410ec_params* second)
{
    const auto same = [](const uint32_t* u, const uint32_t* v) {
        return std::memcmp(u, v, CURVE_WORDS * sizeof(uint32_t)) == 0;
    };
    return same(first->p, second->p) && same(first->a, second->a) && same(first->b, second->b) &&
           same(first->q, second->q) && same(first->x, second->x) && same(first->y, second->y);
}

} // namespace icrypto

Gost3410ECParamsiCrypto::Gost3410ECParamsiCrypto(uint8_t id) : params_(icrypto::gost3410ec_params_alloc())
{
    if (!params_)
        throw std::bad_alloc();
    if (icrypto::gost3410ec_params_init_default(params_, static_cast<icrypto::gost3410ec_params_id_t>(id)) !=
        CORE_OK) {
        icrypto::gost3410ec_params_free(params_);
        params_ = nullptr;
        throw icrypto::Gost3410ECParamsUnknown();
    }
}

Gost3410ECParamsiCrypto::~Gost3410ECParamsiCrypto()
{
    icrypto::gost3410ec_params_free(params_);
}
