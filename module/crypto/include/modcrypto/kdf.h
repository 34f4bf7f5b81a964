/* Key agreement, key derivation and key wrap: session keys derived from a secret of the key list
 * (the secret itself, GOST R 34.11-94 hashing, double HMAC, KDF_TREE_GOSTR3411_2012_256 with four
 * counter widths, CryptoPro key diversification), GOST 28147-89 key wrap under a used, diversified
 * or derived key-encryption key, PBKDF2 over the library's HMACs, and the elliptic-curve key
 * agreements VKO GOST R 34.10-2001 and GOST R 34.10-2012. Numbers are big-endian byte strings. */
#ifndef MODCRYPTO_KDF_H
#define MODCRYPTO_KDF_H

#include "modcrypto/gost3410.h"

/* Key-encryption key modes of key_wrap and key_unwrap. */
#define KEK_AS_STORED 0x20
#define KEK_DIVERSIFIED 0x21
#define KEK_KDF_TREE 0x22
#define WRAPPED_KEY_LEN 44

/* ka_dh methods. */
#define KA_DH_2001 28
#define KA_DH_2001_RFC4357 29
#define KA_VKO_2012_256 30
#define KA_VKO_2012_512 31

MODCRYPTO_BEGIN_DECLS

/* Derives a key of the target (0 generic, 1 GOST 28147-89, 2 and 3 GOST R 34.12-2015 64/128, 9..11
 * AES, 12 triple DES) from a secret by method 0..8. */
MODCRYPTO_API int ka_session_key(int32_t secret_id, int method, int sbox_set, const uint8_t *ukm, uint32_t ukm_len,
                                 int target, int32_t *id);
MODCRYPTO_API int get_session_key(const uint8_t *value, uint32_t len, int target, int32_t *id);
/* KDF_TREE_GOSTR3411_2012_256 with the label 26 BD B8 78: writes 32 * ceil(L / 256) bytes. */
MODCRYPTO_API int kdf_2012_tree(const uint8_t *key, uint32_t key_len, uint32_t L, int R, const uint8_t *seed,
                                uint32_t seed_len, uint8_t *out);
MODCRYPTO_API int hmac256_gostr3411_2012(const uint8_t *key, uint32_t key_len, const uint8_t *data, uint32_t len,
                                         uint8_t out[32]);
MODCRYPTO_API int hmac_gostr3411(int sbox_set, const uint8_t *key, uint32_t key_len, const uint8_t *data, uint32_t len,
                                 uint8_t out[32]);
/* RFC 4357, section 6.5. */
MODCRYPTO_API int crypto_pro_diversification(int sbox_set, const uint8_t key[32], const uint8_t ukm[8], uint8_t out[32]);
MODCRYPTO_API int kdf_2001_1(const uint8_t *secret, uint32_t secret_len, int sbox_set, const uint8_t *ukm,
                             uint32_t ukm_len, uint8_t out[32]);
MODCRYPTO_API int kdf_2001_2(const uint8_t *key, uint32_t key_len, int sbox_set, const uint8_t *ukm, uint32_t ukm_len,
                             uint8_t out[32]);

/* RFC 4357 key wrap: out = UKM (8) || encrypted key (32) || MAC (4); *out_len must be 44. */
MODCRYPTO_API int key_wrap(int kek_mode, int sbox_set, int32_t kek_id, int32_t key_id, const uint8_t *ukm,
                           uint32_t ukm_len, uint8_t *out, uint32_t *out_len);
MODCRYPTO_API int key_unwrap(int kek_mode, int sbox_set, int32_t kek_id, const uint8_t *wrapped, uint32_t wrapped_len,
                             uint8_t key_type, int32_t *id);

/* PBKDF2 (RFC 8018) with the HMAC of the given number as PRF. */
MODCRYPTO_API int pkcs5_pbkdf2(int prf, const uint8_t *password, uint32_t password_len, const uint8_t *salt,
                               uint32_t salt_len, uint8_t *out, uint32_t out_len, uint32_t iterations);

/* Elliptic-curve key agreement with a private key of the key list. */
MODCRYPTO_API int ka_dh(int method, int curve, int32_t key_id, const uint8_t *X, const uint8_t *Y, uint32_t x_len,
                        uint32_t y_len, const uint8_t *ukm, uint32_t ukm_len, int32_t *id);
MODCRYPTO_API int dh_gost3410ec(int curve, int32_t key_id, const uint8_t *X, const uint8_t *Y, int32_t *id);
MODCRYPTO_API int dh_gost3410ec_rfc4357(int curve, int32_t key_id, const uint8_t *X, const uint8_t *Y,
                                        const uint8_t *ukm, int32_t *id);
MODCRYPTO_API int dh_gost3410ec_2012_vko(int curve, int32_t key_id, const uint8_t *X, const uint8_t *Y,
                                         const uint8_t *ukm, uint32_t ukm_len, int size_512, int32_t *id);
/* VKO GOST R 34.10-2012 on a 512-bit curve record: the UKM (at most 8 bytes, big-endian) times the
 * private key modulo q multiplies the peer's point; the point's X and Y, each little-endian, are
 * hashed with GOST R 34.11-2012 (256 or 512 bits) and the hash is written byte-reversed. */
MODCRYPTO_API int gost3410ec_shared_secret_core(const gost3410ec_2012_params *params, const gost3410ec_2012_opt_data *opt, const uint8_t *d,
                                                const uint8_t *X, const uint8_t *Y, const uint8_t *ukm,
                                                uint32_t ukm_len, int size_512, uint8_t *out);
MODCRYPTO_API int vko_gostr3410_2012_256(const gost3410ec_2012_params *params, const uint8_t *d, const uint8_t *X, const uint8_t *Y,
                                         const uint8_t *ukm, uint32_t ukm_len, uint8_t out[32]);
MODCRYPTO_API int vko_gostr3410_2012_512(const gost3410ec_2012_params *params, const uint8_t *d, const uint8_t *X, const uint8_t *Y,
                                         const uint8_t *ukm, uint32_t ukm_len, uint8_t out[64]);
MODCRYPTO_API int vko_gostr3410_2012_256_opt(const gost3410ec_2012_params *params, const gost3410ec_2012_opt_data *opt, const uint8_t *d, const uint8_t *X,
                                             const uint8_t *Y, const uint8_t *ukm, uint32_t ukm_len, uint8_t out[32]);
MODCRYPTO_API int vko_gostr3410_2012_512_opt(const gost3410ec_2012_params *params, const gost3410ec_2012_opt_data *opt, const uint8_t *d, const uint8_t *X,
                                             const uint8_t *Y, const uint8_t *ukm, uint32_t ukm_len, uint8_t out[64]);

MODCRYPTO_END_DECLS

#endif
