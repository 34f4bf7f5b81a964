#include "crypto/gost/Gost28147Params.h"

#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/IcryptoErrors.h"
#include "base/text/SecureZero.h"

#include "modcrypto/gost28147.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace icrypto {

namespace {

// The core's set ids 0..7 are the shared code's set numbers 1..8, in the same order.
const uint8_t* builtinSet(gost28147_params_id_t id)
{
    return gost_cipher_sboxes[id + 1];
}

} // namespace

gost28147_params* gost28147_params_alloc()
{
    auto* params = static_cast<gost28147_params*>(std::calloc(1, sizeof(gost28147_params)));
    if (params)
        params->tag = GOST28147_PARAMS_TAG;
    return params;
}

int gost28147_params_init_default(gost28147_params* params, gost28147_params_id_t id)
{
    if (!params || params->tag != GOST28147_PARAMS_TAG)
        return CORE_BAD_TAG;
    if (static_cast<unsigned>(id) > GOST28147_PARAMS_TC26_Z)
        return CORE_UNKNOWN_PARAMS;
    sbox_expand(builtinSet(id), params->tables);
    params->state = 1;
    return CORE_OK;
}

void gost28147_params_free(gost28147_params* params)
{
    if (!params || params->tag != GOST28147_PARAMS_TAG)
        return;
    qs::secureZero(params, sizeof(*params));
    std::free(params);
}

} // namespace icrypto

Gost28147Params::Gost28147Params(icrypto::gost28147_params_id_t id) : params_(icrypto::gost28147_params_alloc())
{
    if (!params_)
        throw std::bad_alloc();
    if (icrypto::gost28147_params_init_default(params_, id) != CORE_OK) {
        icrypto::gost28147_params_free(params_);
        params_ = nullptr;
        throw icrypto::Gost3410ECParamsUnknown();
    }
}

Gost28147Params::~Gost28147Params()
{
    icrypto::gost28147_params_free(params_);
}
