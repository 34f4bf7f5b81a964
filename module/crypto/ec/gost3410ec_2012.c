/* GOST R 34.10-2012 with 512-bit keys on 512-bit records. */
#include "gost3410ec_exports.h"

GOST_EC_EXPORTS(gost3410ec_2012, gost3410ec_2012_params, GOST3410EC_2012_PARAMS_TAG, GOST3410EC_2012_WORDS,
                gost3410ec_2012_ctx, gost3410ec_2012_opt_data, GOST_FAMILY_2012)
