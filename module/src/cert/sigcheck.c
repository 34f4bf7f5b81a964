/* Signature check shared by certificates and revocation lists: digest of the signed DER with the
 * crypto library's digest object, verification with its GOST R 34.10 verification object. */
#include <stdlib.h>
#include <string.h>

#include "module/src/cert/sigcheck.h"
#include "module/src/cert/oids.h"
#include "GOSTR3410-2012-PublicKeyParameters.h"
#include "modcrypto/common.h"
#include "modcrypto/digest.h"
#include "modcrypto/verify.h"

typedef struct sig_choice {
  int digest_alg;
  int digest_param;
  int verify_alg;
} sig_choice;

/* The digest and verification algorithm for a signature algorithm and the issuer's digest set. */
static uint32_t choose_algorithms(const OBJECT_IDENTIFIER_t *sig_alg, const OBJECT_IDENTIFIER_t *digest_set,
                                  sig_choice *choice)
{
  static const struct {
    const uint32_t *sig;
    uint32_t sig_len;
    const uint32_t *digest;
    uint32_t digest_len;
    sig_choice choice;
  } table[] = {
    {id_cp_gost_r3411_r3410el, id_cp_gost_r3411_r3410el_LEN, id_GostR3411_94_CryptoProParamSet,
     id_GostR3411_94_CryptoProParamSet_LEN, {CR_ALG_GOST3411_94, CR_PARAM_SBOX_R3411_CRYPTOPRO, CR_ALG_GOST3410_256}},
    {id_tc26_signwithdigest_gost3410_12_256, id_tc26_signwithdigest_gost3410_12_256_LEN, id_tc26_gost3411_12_256,
     id_tc26_gost3411_12_256_LEN, {CR_ALG_GOST3411_2012, CR_PARAM_STREEBOG_256, CR_ALG_GOST3410_256}},
    {id_tc26_signwithdigest_gost3410_12_512, id_tc26_signwithdigest_gost3410_12_512_LEN, id_tc26_gost3411_12_512,
     id_tc26_gost3411_12_512_LEN, {CR_ALG_GOST3411_2012, CR_PARAM_STREEBOG_512, CR_ALG_GOST3410_512}},
  };
  for (size_t i = 0; i < sizeof(table) / sizeof(table[0]); i++) {
    if (check_oid_equal(sig_alg, table[i].sig, table[i].sig_len) &&
        check_oid_equal(digest_set, table[i].digest, table[i].digest_len)) {
      *choice = table[i].choice;
      return 0;
    }
  }
  return CERT_UNSUPPORTED;
}

/* The curve parameter number of the verification object for a public-key parameter set. */
static uint32_t choose_curve(const OBJECT_IDENTIFIER_t *param_set, int *curve)
{
  static const struct {
    const uint32_t *arcs;
    uint32_t len;
    int curve;
  } table[] = {
    {id_GostR3410_2001_CryptoPro_A_ParamSet, id_GostR3410_2001_CryptoPro_A_ParamSet_LEN, CR_PARAM_CURVE_CRYPTOPRO_A},
    {id_GostR3410_2001_CryptoPro_B_ParamSet, id_GostR3410_2001_CryptoPro_B_ParamSet_LEN, CR_PARAM_CURVE_CRYPTOPRO_B},
    {id_GostR3410_2001_CryptoPro_C_ParamSet, id_GostR3410_2001_CryptoPro_C_ParamSet_LEN, CR_PARAM_CURVE_CRYPTOPRO_C},
    {id_GostR3410_2001_CryptoPro_XchA_ParamSet, id_GostR3410_2001_CryptoPro_XchA_ParamSet_LEN,
     CR_PARAM_CURVE_CRYPTOPRO_A},
    {id_GostR3410_2001_CryptoPro_XchB_ParamSet, id_GostR3410_2001_CryptoPro_XchB_ParamSet_LEN,
     CR_PARAM_CURVE_CRYPTOPRO_C},
    {id_tc26_gost_3410_12_256_paramSetA, id_tc26_gost_3410_12_256_paramSetA_LEN, CR_PARAM_CURVE_TC26_256_A},
    {id_tc26_gost_3410_12_512_paramSetA, id_tc26_gost_3410_12_512_paramSetA_LEN, CR_PARAM_CURVE_TC26_512_A},
    {id_tc26_gost_3410_12_512_paramSetB, id_tc26_gost_3410_12_512_paramSetB_LEN, CR_PARAM_CURVE_TC26_512_B},
    {id_tc26_gost_3410_12_512_paramSetC, id_tc26_gost_3410_12_512_paramSetC_LEN, CR_PARAM_CURVE_TC26_512_C},
  };
  for (size_t i = 0; i < sizeof(table) / sizeof(table[0]); i++) {
    if (check_oid_equal(param_set, table[i].arcs, table[i].len)) {
      *curve = table[i].curve;
      return 0;
    }
  }
  return CERT_UNSUPPORTED;
}

/* Keys of 2012 on the TC 26 sets leave digestParamSet out: their algorithm names the digest. */
static uint32_t implied_digest_set(const OBJECT_IDENTIFIER_t *key_alg, OBJECT_IDENTIFIER_t **out)
{
  if (check_oid_equal(key_alg, id_tc26_gost3410_12_256, id_tc26_gost3410_12_256_LEN))
    return create_oid(id_tc26_gost3411_12_256, id_tc26_gost3411_12_256_LEN, out);
  if (check_oid_equal(key_alg, id_tc26_gost3410_12_512, id_tc26_gost3410_12_512_LEN))
    return create_oid(id_tc26_gost3411_12_512, id_tc26_gost3411_12_512_LEN, out);
  return CERT_CONVERT;
}

/* Digest of data, byte-reversed as the verification object reads it. */
static uint32_t reversed_digest(const sig_choice *choice, const uint8_t *data, size_t len, uint8_t *hash,
                                uint32_t *hash_len)
{
  static const uint8_t zero_start[32];
  cr_handle_t *digest = digest_alloc();
  if (!digest)
    return CERT_NO_MEMORY;
  uint32_t rc = (uint32_t)digest_init(digest, choice->digest_alg, choice->digest_param, zero_start, 32);
  if (rc == 0)
    rc = (uint32_t)digest_update(digest, data, (uint32_t)len);
  if (rc == 0)
    rc = (uint32_t)digest_dofinal(digest, hash, hash_len);
  digest_free(digest);
  for (uint32_t i = 0; rc == 0 && i < *hash_len / 2; i++) {
    uint8_t byte = hash[i];
    hash[i] = hash[*hash_len - 1 - i];
    hash[*hash_len - 1 - i] = byte;
  }
  return rc;
}

uint32_t sigcheck_verify(asn_TYPE_descriptor_t *signed_type, const void *signed_value,
                         const OBJECT_IDENTIFIER_t *sig_alg, const BIT_STRING_t *signature,
                         const SubjectPublicKeyInfo_t *issuer_key)
{
  uint8_t *tbs = NULL, *sig = NULL, *key = NULL;
  size_t tbs_len = 0, sig_len = 0, key_len = 0;
  GOSTR3410_2012_PublicKeyParameters_t *params = NULL;
  OBJECT_IDENTIFIER_t *implied = NULL;
  cr_handle_t *verifier = NULL;
  sig_choice choice;
  int curve = 0;
  uint8_t hash[64];
  uint32_t hash_len = sizeof(hash);

  uint32_t rc = asn_to_der(signed_type, signed_value, &tbs, &tbs_len);
  if (rc)
    goto cleanup;
  rc = sign_bitstr_to_bytes(signature, sig_alg, &sig, &sig_len);
  if (rc)
    goto cleanup;
  if (!issuer_key->algorithm.parameters ||
      ANY_to_type(issuer_key->algorithm.parameters, &asn_DEF_GOSTR3410_2012_PublicKeyParameters,
                  (void **)&params) != 0) {
    rc = CERT_CONVERT;
    goto cleanup;
  }
  const OBJECT_IDENTIFIER_t *digest_set = params->digestParamSet;
  if (!digest_set) {
    rc = implied_digest_set(&issuer_key->algorithm.algorithm, &implied);
    if (rc)
      goto cleanup;
    digest_set = implied;
  }
  rc = choose_algorithms(sig_alg, digest_set, &choice);
  if (rc == 0)
    rc = choose_curve(&params->publicKeyParamSet, &curve);
  if (rc == 0)
    rc = convert_pub_key_bitstr_to_bytes(&issuer_key->subjectPublicKey, &key, &key_len);
  if (rc)
    goto cleanup;
  verifier = eds_alloc();
  if (!verifier) {
    rc = CERT_NO_MEMORY;
    goto cleanup;
  }
  rc = reversed_digest(&choice, tbs, tbs_len, hash, &hash_len);
  if (rc == 0)
    rc = (uint32_t)eds_init(verifier, choice.verify_alg, curve);
  if (rc == 0 && eds_verify(verifier, key, key + key_len / 2, (int)(key_len / 2), (int)(key_len / 2), hash,
                            (int)hash_len, sig, (int)sig_len) != 0)
    rc = CERT_BAD_SIGNATURE;

cleanup:
  if (verifier)
    eds_free(verifier);
  ASN_STRUCT_FREE(asn_DEF_GOSTR3410_2012_PublicKeyParameters, params);
  ASN_STRUCT_FREE(asn_DEF_OBJECT_IDENTIFIER, implied);
  free(tbs);
  free(sig);
  free(key);
  return rc;
}
