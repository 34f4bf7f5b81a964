/* The cipher object's bridge to the block-cipher families: creating the contexts of an algorithm
 * and mode, running their crypt functions and releasing them. */
#include "cipher_family.h"

#include "modcrypto/aes.h"
#include "modcrypto/des3.h"
#include "modcrypto/gost28147.h"
#include "modcrypto/kuznyechik.h"
#include "modcrypto/magma.h"

/* A mode with one context per direction: both made, the second for decryption. A stream mode
 * (CTR, OFB) shares one context. Either init failing leaves the contexts in the state for
 * cipher_int_free. */
#define CF_TWO(ALLOC, INIT_ENC, INIT_DEC)                                                             \
    do {                                                                                              \
        st->encryptor = ALLOC;                                                                        \
        st->decryptor = ALLOC;                                                                        \
        if (st->encryptor == NULL || st->decryptor == NULL)                                           \
            return CR_ERR_MEMORY;                                                                     \
        int rc_ = INIT_ENC;                                                                           \
        return rc_ != CR_OK ? rc_ : INIT_DEC;                                                         \
    } while (0)

#define CF_ONE(ALLOC, INIT)                                                                           \
    do {                                                                                              \
        st->encryptor = st->decryptor = ALLOC;                                                        \
        if (st->encryptor == NULL)                                                                    \
            return CR_ERR_MEMORY;                                                                     \
        return INIT;                                                                                  \
    } while (0)

static int cf_make_gost28147(cipher_state_t *st, const cf_setup_t *s)
{
    switch (s->mode) {
    case CR_MODE_ECB:
        CF_TWO(gost28147_ecb_alloc(), gost28147_ecb_init(st->encryptor, s->sbox, 0, s->key),
               gost28147_ecb_init(st->decryptor, s->sbox, 1, s->key));
    case CR_MODE_CTR:
        CF_ONE(gost28147_ctr_alloc(), gost28147_ctr_init(st->encryptor, s->sbox, s->iv, s->key, s->meshing));
    case CR_MODE_CFB:
        CF_TWO(gost28147_cfb_alloc(), gost28147_cfb_init(st->encryptor, s->sbox, 0, s->iv, s->key, s->meshing),
               gost28147_cfb_init(st->decryptor, s->sbox, 1, s->iv, s->key, s->meshing));
    default:
        return CR_ERR_MODE;
    }
}

/* The two GOST R 34.12-2015 ciphers differ only in their function names. */
#define CF_MAKE_GOST3412(NAME, PREFIX)                                                                \
    static int NAME(cipher_state_t *st, const cf_setup_t *s)                                          \
    {                                                                                                 \
        switch (s->mode) {                                                                            \
        case CR_MODE_ECB:                                                                             \
            CF_TWO(PREFIX##_ecb_alloc(), PREFIX##_ecb_init(st->encryptor, 0, s->key),                 \
                   PREFIX##_ecb_init(st->decryptor, 1, s->key));                                      \
        case CR_MODE_CTR:                                                                             \
            CF_ONE(PREFIX##_ctr_alloc(), PREFIX##_ctr_init(st->encryptor, s->iv, s->key));            \
        case CR_MODE_CFB:                                                                             \
            CF_TWO(PREFIX##_cfb_alloc(), PREFIX##_cfb_init(st->encryptor, 0, s->iv, s->iv_len, s->key), \
                   PREFIX##_cfb_init(st->decryptor, 1, s->iv, s->iv_len, s->key));                    \
        case CR_MODE_CBC:                                                                             \
            CF_TWO(PREFIX##_cbc_alloc(), PREFIX##_cbc_init(st->encryptor, 0, s->iv, s->iv_len, s->key), \
                   PREFIX##_cbc_init(st->decryptor, 1, s->iv, s->iv_len, s->key));                    \
        case CR_MODE_OFB:                                                                             \
            CF_ONE(PREFIX##_ofb_alloc(), PREFIX##_ofb_init(st->encryptor, s->iv, s->iv_len, s->key)); \
        default:                                                                                      \
            return CR_ERR_MODE;                                                                       \
        }                                                                                             \
    }

CF_MAKE_GOST3412(cf_make_magma, gost3412_64)
CF_MAKE_GOST3412(cf_make_kuznyechik, gost3412_128)

static int cf_make_aes(cipher_state_t *st, const cf_setup_t *s)
{
    uint32_t kl = s->key_len;
    switch (s->mode) {
    case CR_MODE_ECB:
        CF_TWO(ecb_aes_alloc(), ecb_aes_init(st->encryptor, s->key, kl, 0), ecb_aes_init(st->decryptor, s->key, kl, 1));
    case CR_MODE_CTR:
        CF_ONE(ctr_aes_alloc(), ctr_aes_init(st->encryptor, s->iv, s->key, kl));
    case CR_MODE_CFB:
        /* The module's AES feedback mechanism is CFB with 64-bit segments. */
        CF_TWO(cfb_aes_alloc(), cfb64_aes_init(st->encryptor, s->iv, s->key, kl, 0),
               cfb64_aes_init(st->decryptor, s->iv, s->key, kl, 1));
    case CR_MODE_CBC:
        CF_TWO(cbc_aes_alloc(), cbc_aes_init(st->encryptor, s->iv, s->key, kl, 0),
               cbc_aes_init(st->decryptor, s->iv, s->key, kl, 1));
    case CR_MODE_OFB:
        CF_ONE(ofb_aes_alloc(), ofb_aes_init(st->encryptor, s->iv, s->key, kl));
    default:
        return CR_ERR_MODE;
    }
}

static int cf_make_tdes(cipher_state_t *st, const cf_setup_t *s)
{
    switch (s->mode) {
    case CR_MODE_ECB:
        CF_TWO(tdes_ecb_alloc(), tdes_ecb_init(st->encryptor, s->key, 0), tdes_ecb_init(st->decryptor, s->key, 1));
    case CR_MODE_CTR:
        CF_ONE(tdes_ctr_alloc(), tdes_ctr_init(st->encryptor, s->iv, s->key));
    case CR_MODE_CFB:
        CF_TWO(tdes_cfb_alloc(), tdes_cfb_init(st->encryptor, s->iv, s->key, 0), tdes_cfb_init(st->decryptor, s->iv, s->key, 1));
    case CR_MODE_CBC:
        CF_TWO(tdes_cbc_alloc(), tdes_cbc_init(st->encryptor, s->iv, s->key, 0), tdes_cbc_init(st->decryptor, s->iv, s->key, 1));
    case CR_MODE_OFB:
        CF_ONE(tdes_ofb_alloc(), tdes_ofb_init(st->encryptor, s->iv, s->key));
    default:
        return CR_ERR_MODE;
    }
}

int cf_make_contexts(cipher_state_t *st, const cf_setup_t *s)
{
    switch (s->algorithm) {
    case CR_ALG_GOST28147:
        return cf_make_gost28147(st, s);
    case CR_ALG_GOST3412_64:
        return cf_make_magma(st, s);
    case CR_ALG_GOST3412_128:
        return cf_make_kuznyechik(st, s);
    case CR_ALG_AES128:
    case CR_ALG_AES192:
    case CR_ALG_AES256:
        return cf_make_aes(st, s);
    case CR_ALG_DES3:
        return cf_make_tdes(st, s);
    default:
        return CR_ERR_ALGORITHM;
    }
}

/* Per algorithm: crypt and free by mode, in the order ECB, CTR, CFB, CBC, OFB (index mode - 1). */
typedef int (*cf_crypt_fn)(void *, const uint8_t *, uint8_t *, uint32_t);
typedef void (*cf_free_fn)(void *);

#define CF_CRYPT(F) ((cf_crypt_fn)(void (*)(void))(F))
#define CF_FREE(F) ((cf_free_fn)(void (*)(void))(F))

typedef struct cf_ops {
    cf_crypt_fn crypt[5];
    cf_free_fn release[5];
} cf_ops_t;

static const cf_ops_t cf_gost28147_ops = {
    {CF_CRYPT(gost28147_ecb_crypt), CF_CRYPT(gost28147_ctr_crypt), CF_CRYPT(gost28147_cfb_crypt), NULL, NULL},
    {CF_FREE(gost28147_ecb_free), CF_FREE(gost28147_ctr_free), CF_FREE(gost28147_cfb_free), NULL, NULL}};
static const cf_ops_t cf_magma_ops = {
    {CF_CRYPT(gost3412_64_ecb_crypt), CF_CRYPT(gost3412_64_ctr_crypt), CF_CRYPT(gost3412_64_cfb_crypt),
     CF_CRYPT(gost3412_64_cbc_crypt), CF_CRYPT(gost3412_64_ofb_crypt)},
    {CF_FREE(gost3412_64_ecb_free), CF_FREE(gost3412_64_ctr_free), CF_FREE(gost3412_64_cfb_free),
     CF_FREE(gost3412_64_cbc_free), CF_FREE(gost3412_64_ofb_free)}};
static const cf_ops_t cf_kuznyechik_ops = {
    {CF_CRYPT(gost3412_128_ecb_crypt), CF_CRYPT(gost3412_128_ctr_crypt), CF_CRYPT(gost3412_128_cfb_crypt),
     CF_CRYPT(gost3412_128_cbc_crypt), CF_CRYPT(gost3412_128_ofb_crypt)},
    {CF_FREE(gost3412_128_ecb_free), CF_FREE(gost3412_128_ctr_free), CF_FREE(gost3412_128_cfb_free),
     CF_FREE(gost3412_128_cbc_free), CF_FREE(gost3412_128_ofb_free)}};
static const cf_ops_t cf_aes_ops = {
    {CF_CRYPT(ecb_aes_crypt), CF_CRYPT(ctr_aes_crypt), CF_CRYPT(cfb_aes_crypt), CF_CRYPT(cbc_aes_crypt),
     CF_CRYPT(ofb_aes_crypt)},
    {CF_FREE(ecb_aes_free), CF_FREE(ctr_aes_free), CF_FREE(cfb_aes_free), CF_FREE(cbc_aes_free), CF_FREE(ofb_aes_free)}};
static const cf_ops_t cf_tdes_ops = {
    {CF_CRYPT(tdes_ecb_crypt), CF_CRYPT(tdes_ctr_crypt), CF_CRYPT(tdes_cfb_crypt), CF_CRYPT(tdes_cbc_crypt),
     CF_CRYPT(tdes_ofb_crypt)},
    {CF_FREE(tdes_ecb_free), CF_FREE(tdes_ctr_free), CF_FREE(tdes_cfb_free), CF_FREE(tdes_cbc_free),
     CF_FREE(tdes_ofb_free)}};

static const cf_ops_t *cf_ops(int algorithm)
{
    switch (algorithm) {
    case CR_ALG_GOST28147:
        return &cf_gost28147_ops;
    case CR_ALG_GOST3412_64:
        return &cf_magma_ops;
    case CR_ALG_GOST3412_128:
        return &cf_kuznyechik_ops;
    case CR_ALG_AES128:
    case CR_ALG_AES192:
    case CR_ALG_AES256:
        return &cf_aes_ops;
    case CR_ALG_DES3:
        return &cf_tdes_ops;
    default:
        return NULL;
    }
}

int cipher_crypt(void *context, int algorithm, int mode, const uint8_t *in, uint32_t len, uint8_t *out,
                 uint32_t *out_len)
{
    const cf_ops_t *ops = cf_ops(algorithm);
    if (ops == NULL)
        return CR_ERR_ALGORITHM;
    if (mode < CR_MODE_ECB || mode > CR_MODE_OFB || ops->crypt[mode - 1] == NULL)
        return CR_ERR_MODE;
    if (out_len != NULL && *out_len != len) {
        *out_len = len;
        return CR_ERR_BUFFER_SMALL;
    }
    return ops->crypt[mode - 1](context, in, out, len);
}

void cf_free_contexts(cipher_state_t *st, int algorithm, int mode)
{
    const cf_ops_t *ops = cf_ops(algorithm);
    if (ops != NULL && mode >= CR_MODE_ECB && mode <= CR_MODE_OFB && ops->release[mode - 1] != NULL) {
        ops->release[mode - 1](st->encryptor);
        if (st->decryptor != st->encryptor)
            ops->release[mode - 1](st->decryptor);
    }
    st->encryptor = NULL;
    st->decryptor = NULL;
}
