/* The signature-verification object over the GOST R 34.10, ECDSA and RSA families. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/ecdsa.h"
#include "modcrypto/gost3410.h"
#include "modcrypto/rsa.h"
#include "modcrypto/verify.h"

/* Teeth of the generator's comb: count 7 gives 8 teeth and 256 points. */
#define EDS_COMB_COUNT 7

static const gost3410_params *const EDS_GOST94[] = {
    &GOST3410_DEFAULT_PARAMS_1, &GOST3410_DEFAULT_PARAMS_2, &GOST3410_DEFAULT_PARAMS_3,
    &GOST3410_DEFAULT_PARAMS_4, &GOST3410_DEFAULT_PARAMS_5, &GOST3410_DEFAULT_PARAMS_6,
    &GOST3410_DEFAULT_PARAMS_7, &GOST3410_DEFAULT_PARAMS_8, &GOST3410_DEFAULT_PARAMS_9};
static const gost3410ec_int_params_t *const EDS_GOST2001[] = {
    &GOST3410EC_DEFAULT_PARAMS_1, &GOST3410EC_DEFAULT_PARAMS_2, &GOST3410EC_DEFAULT_PARAMS_3,
    &GOST3410EC_DEFAULT_PARAMS_4, &GOST3410EC_DEFAULT_PARAMS_5, &GOST3410EC_DEFAULT_PARAMS_6};
static const gost3410ec_2012_params *const EDS_GOST2012[] = {
    &GOST3410EC_2012_DEFAULT_PARAMS_1, &GOST3410EC_2012_DEFAULT_PARAMS_2, &GOST3410EC_2012_DEFAULT_PARAMS_3,
    &GOST3410EC_2012_DEFAULT_PARAMS_4, &GOST3410EC_2012_DEFAULT_PARAMS_5, &GOST3410EC_2012_DEFAULT_PARAMS_6,
    &GOST3410EC_2012_DEFAULT_PARAMS_7, &GOST3410EC_2012_DEFAULT_PARAMS_8};
static const ecdsa_params *const EDS_ECDSA[] = {&ECDSA_DEFAULT_PARAMS_1, &ECDSA_DEFAULT_PARAMS_2,
                                                &ECDSA_DEFAULT_PARAMS_3, &ECDSA_DEFAULT_PARAMS_4,
                                                &ECDSA_DEFAULT_PARAMS_5, &ECDSA_DEFAULT_PARAMS_6};
static const uint32_t EDS_RSA_EXPONENTS[] = {3, 10001, 65537};

static int eds_is_rsa(int algorithm)
{
    return algorithm >= CR_ALG_RSA1024 && algorithm <= CR_ALG_RSA2048;
}

cr_handle_t *eds_alloc(void)
{
    void *state = NULL;
    return obj_alloc(CR_CLASS_EDS, sizeof(eds_state), &state);
}

void eds_int_free(eds_state *state)
{
    if (!state)
        return;
    switch (state->algorithm) {
    case CR_ALG_GOST3410_94:
        gost3410_free(state->verifier);
        break;
    case CR_ALG_GOST3410_256:
        gost3410ec_free(state->verifier);
        gost3410ec_opt_data_destroy(state->precomp);
        break;
    case CR_ALG_GOST3410_512:
        gost3410ec_2012_free(state->verifier);
        gost3410ec_2012_opt_data_destroy(state->precomp);
        break;
    case CR_ALG_ECDSA:
        ec_dsa_free(state->verifier);
        ec_dsa_opt_data_destroy(state->precomp);
        break;
    default:
        if (eds_is_rsa(state->algorithm))
            free((void *)state->params);
        break;
    }
    state->params = NULL;
    state->precomp = NULL;
    state->verifier = NULL;
}

int eds_g3410_init(eds_state *state, int parameter)
{
    if (parameter < CR_PARAM_GOST94_FIRST || parameter > CR_PARAM_GOST94_LAST)
        return CR_ERR_PARAM;
    state->params = EDS_GOST94[parameter - CR_PARAM_GOST94_FIRST];
    return 0;
}

int eds_g3410ec_init(eds_state *state, int parameter)
{
    if (parameter < CR_PARAM_CURVE_2001_TEST || parameter > CR_PARAM_CURVE_TC26_256_A)
        return CR_ERR_PARAM;
    const gost3410ec_int_params_t *params = EDS_GOST2001[parameter - CR_PARAM_CURVE_2001_TEST];
    gost3410ec_opt_data *opt = NULL;
    int rc = gost3410ec_params_opt_data_create(&opt, params, EDS_COMB_COUNT);
    if (rc)
        return rc;
    state->params = params;
    state->precomp = opt;
    return 0;
}

int eds_g3410ec_2012_init(eds_state *state, int parameter)
{
    if (parameter < CR_PARAM_CURVE_2012_512_TEST || parameter > CR_PARAM_CURVE_TC26_512_C)
        return CR_ERR_PARAM;
    const gost3410ec_2012_params *params = EDS_GOST2012[parameter - CR_PARAM_CURVE_2012_512_TEST];
    gost3410ec_2012_opt_data *opt = NULL;
    int rc = gost3410ec_2012_params_opt_data_create(&opt, params, EDS_COMB_COUNT);
    if (rc)
        return rc;
    state->params = params;
    state->precomp = opt;
    return 0;
}

int eds_ecdsa_init(eds_state *state, int parameter)
{
    if (parameter < CR_PARAM_ECDSA_PRIME192V3 || parameter > CR_PARAM_ECDSA_P521)
        return CR_ERR_PARAM;
    const ecdsa_params *params = EDS_ECDSA[parameter - CR_PARAM_ECDSA_PRIME192V3];
    ecdsa_opt_data *opt = NULL;
    int rc = ec_dsa_params_opt_data_create(&opt, params, EDS_COMB_COUNT);
    if (rc)
        return rc;
    state->params = params;
    state->precomp = opt;
    return 0;
}

int eds_rsa_init(eds_state *state, int algorithm, int parameter)
{
    if (!eds_is_rsa(algorithm))
        return CR_ERR_ALGORITHM;
    if (parameter < CR_PARAM_RSA_E3 || parameter > CR_PARAM_RSA_E65537)
        return CR_ERR_PARAM;
    uint32_t *cell = malloc(sizeof(*cell));
    if (!cell)
        return CR_ERR_MEMORY;
    *cell = EDS_RSA_EXPONENTS[parameter - CR_PARAM_RSA_E3];
    state->params = cell;
    return 0;
}

int eds_init(cr_handle_t *handle, int algorithm, int parameter)
{
    ctx_node_t *node = NULL;
    int rc = obj_get(CR_CLASS_EDS, handle, &node);
    if (rc)
        return rc;
    eds_state *state = node->state;
    eds_int_free(state);
    state->algorithm = algorithm;
    switch (algorithm) {
    case CR_ALG_GOST3410_94: rc = eds_g3410_init(state, parameter); break;
    case CR_ALG_GOST3410_256: rc = eds_g3410ec_init(state, parameter); break;
    case CR_ALG_GOST3410_512: rc = eds_g3410ec_2012_init(state, parameter); break;
    case CR_ALG_ECDSA: rc = eds_ecdsa_init(state, parameter); break;
    default: rc = eds_is_rsa(algorithm) ? eds_rsa_init(state, algorithm, parameter) : CR_ERR_ALGORITHM; break;
    }
    if (rc) {
        /* a failed init leaves an object that verifies nothing until the next successful init */
        eds_int_free(state);
        state->algorithm = 0;
    }
    return rc;
}

static int eds_hash_type_of_length(int hash_len)
{
    switch (hash_len) {
    case 16: return 2;
    case 20: return RSA_HASH_SHA1;
    case 28: return RSA_HASH_SHA224;
    case 32: return RSA_HASH_SHA256;
    case 48: return RSA_HASH_SHA384;
    case 64: return RSA_HASH_SHA512;
    default: return RSA_HASH_NONE;
    }
}

static int eds_verify_rsa(eds_state *state, const uint8_t *modulus, int modulus_len, const uint8_t *hash,
                          int hash_len, const uint8_t *signature, int signature_len)
{
    int bits = get_rsa_bits_num(state->algorithm);
    /* the modulus is read as bits / 8 bytes: a shorter buffer would be read past its end */
    if (signature_len != bits / 8 || modulus_len < bits / 8)
        return CR_ERR_PARAM;
    rsa_ctx *rsa = _rsa_alloc();
    if (!rsa)
        return CR_ERR_MEMORY;
    int rc = _rsa_init(rsa, bits, *(const uint32_t *)state->params, NULL, modulus);
    if (rc == 0)
        rc = _rsa_pkcs1_verify(rsa, eds_hash_type_of_length(hash_len), hash, hash_len, signature);
    _rsa_free(rsa);
    return rc;
}

int eds_verify(cr_handle_t *handle, const uint8_t *x, const uint8_t *y, int x_len, int y_len, const uint8_t *hash,
               int hash_len, const uint8_t *signature, int signature_len)
{
    ctx_node_t *node = NULL;
    int rc = obj_get(CR_CLASS_EDS, handle, &node);
    if (rc)
        return rc;
    eds_state *state = node->state;
    switch (state->algorithm) {
    case CR_ALG_GOST3410_94: {
        if (x_len != 128 || hash_len != 32 || signature_len != 64)
            return CR_ERR_PARAM;
        gost3410_ctx *v = gost3410_alloc();
        if (!v)
            return CR_ERR_MEMORY;
        state->verifier = v;
        rc = gost3410_init_verify(v, state->params, x);
        if (rc == 0)
            rc = gost3410_verify(v, hash, signature);
        gost3410_free(v);
        break;
    }
    case CR_ALG_GOST3410_256: {
        if (x_len != 32 || y_len != 32 || hash_len != 32 || signature_len != 64)
            return CR_ERR_PARAM;
        gost3410ec_ctx *v = gost3410ec_alloc();
        if (!v)
            return CR_ERR_MEMORY;
        state->verifier = v;
        rc = gost3410ec_init_verify(v, state->params, x, y);
        if (rc == 0)
            rc = gost3410ec_opt_verify(v, state->precomp, NULL, hash, signature);
        gost3410ec_free(v);
        break;
    }
    case CR_ALG_GOST3410_512: {
        if (x_len != 64 || y_len != 64 || hash_len != 64 || signature_len != 128)
            return CR_ERR_PARAM;
        gost3410ec_2012_ctx *v = gost3410ec_2012_alloc();
        if (!v)
            return CR_ERR_MEMORY;
        state->verifier = v;
        rc = gost3410ec_2012_init_verify(v, state->params, x, y);
        if (rc == 0)
            rc = gost3410ec_2012_opt_verify(v, state->precomp, NULL, hash, signature);
        gost3410ec_2012_free(v);
        break;
    }
    case CR_ALG_ECDSA: {
        if (x_len != ECDSA_FIELD_BYTES || y_len != ECDSA_FIELD_BYTES)
            return CR_ERR_PARAM;
        ecdsa_ctx *v = ec_dsa_alloc();
        if (!v)
            return CR_ERR_MEMORY;
        state->verifier = v;
        rc = ec_dsa_init_verify(v, state->params, x, y);
        if (rc == 0)
            rc = ec_dsa_opt_verify(v, state->precomp, NULL, hash, hash_len, signature, signature_len);
        ec_dsa_free(v);
        break;
    }
    default:
        if (!eds_is_rsa(state->algorithm))
            return CR_ERR_ALGORITHM;
        return eds_verify_rsa(state, x, x_len, hash, hash_len, signature, signature_len);
    }
    state->verifier = NULL;
    return rc;
}

void eds_free(cr_handle_t *handle)
{
    void *state = NULL;
    if (obj_release(CR_CLASS_EDS, handle, &state))
        return;
    eds_int_free(state);
    secure_set(state, 0, sizeof(eds_state));
    free(state);
}
