#pragma once

#include "modcrypto/gfp.h"

#include <cstdint>

namespace icrypto {

// Checks explicit curve parameters against the requirements of GOST R 34.10-2001 (numbers as eight
// words, most significant first). The two field contexts are filled here, for p and for q; the
// first failing check decides the code (48 to 60), 0 when all pass.
int gost3410ec_validate_params(const uint32_t p[8], const uint32_t a[8], const uint32_t b[8], const uint32_t q[8],
                               const uint32_t x[8], const uint32_t y[8], gfp_ctx_t* fieldP, gfp_ctx_t* fieldQ);

} // namespace icrypto
