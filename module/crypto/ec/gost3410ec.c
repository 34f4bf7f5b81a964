/* GOST R 34.10-2001 (and 2012 with 256-bit keys) on 256-bit records. */
#include "gost3410ec_exports.h"

GOST_EC_EXPORTS(gost3410ec, gost3410ec_int_params_t, GOST3410EC_PARAMS_TAG, GOST3410EC_WORDS, gost3410ec_ctx,
                gost3410ec_opt_data, GOST_FAMILY_2001)
