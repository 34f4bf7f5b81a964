/* Certification requests: the request information for a GOST public key and the signed request. */
#include <stdlib.h>
#include <string.h>

#include "module/src/cert/cert.h"
#include "module/src/cert/oids.h"
#include "constraints.h"
#include "GOSTR3410-2012-PublicKeyParameters.h"

/* Key algorithm and digest set of a public-key parameter set: 256-bit sets (TC 26 and CryptoPro) or
 * 512-bit sets. */
static uint32_t key_algorithm_of(const OBJECT_IDENTIFIER_t *param_set, const uint32_t **alg, uint32_t *alg_len,
                                 const uint32_t **digest, uint32_t *digest_len)
{
  if (check_oid_parent(param_set, id_tc26_gost_3410_12_256_constants, id_tc26_gost_3410_12_256_constants_LEN) ||
      check_oid_parent(param_set, id_GostR3410_2001_signParamSets, id_GostR3410_2001_signParamSets_LEN) ||
      check_oid_parent(param_set, id_GostR3410_2001_exchParamSets, id_GostR3410_2001_exchParamSets_LEN)) {
    *alg = id_tc26_gost3410_12_256;
    *alg_len = id_tc26_gost3410_12_256_LEN;
    *digest = id_tc26_gost3411_12_256;
    *digest_len = id_tc26_gost3411_12_256_LEN;
    return 0;
  }
  if (check_oid_parent(param_set, id_tc26_gost_3410_12_512_constants, id_tc26_gost_3410_12_512_constants_LEN)) {
    *alg = id_tc26_gost3410_12_512;
    *alg_len = id_tc26_gost3410_12_512_LEN;
    *digest = id_tc26_gost3411_12_512;
    *digest_len = id_tc26_gost3411_12_512_LEN;
    return 0;
  }
  return CERT_UNSUPPORTED;
}

static uint32_t fill_key_info(SubjectPublicKeyInfo_t *info, const uint8_t *pubkey, size_t pubkey_len,
                              const uint8_t *param_der, size_t param_len)
{
  OBJECT_IDENTIFIER_t *param_set = NULL;
  OCTET_STRING_t *key = NULL;
  GOSTR3410_2012_PublicKeyParameters_t params;
  memset(&params, 0, sizeof(params));
  const uint32_t *alg, *digest;
  uint32_t alg_len, digest_len;
  BIT_STRING_t *bits = &info->subjectPublicKey;
  uint32_t rc = 0;

  asn_dec_rval_t rv = ber_decode(NULL, &asn_DEF_OBJECT_IDENTIFIER, (void **)&param_set, param_der, param_len);
  if (rv.code != RC_OK) {
    rc = CERT_DECODE;
    goto cleanup;
  }
  rc = key_algorithm_of(param_set, &alg, &alg_len, &digest, &digest_len);
  if (rc)
    goto cleanup;
  OBJECT_IDENTIFIER_t *digest_set = NULL;
  rc = create_oid(digest, digest_len, &digest_set);
  if (rc)
    goto cleanup;
  params.digestParamSet = digest_set;
  OBJECT_IDENTIFIER_t *param_target = &params.publicKeyParamSet;
  rc = copy_type(&asn_DEF_OBJECT_IDENTIFIER, param_set, (void **)&param_target);
  if (rc == 0) {
    AlgorithmIdentifier_t *aid = &info->algorithm;
    rc = create_aid_by_oid(alg, alg_len, &aid);
  }
  if (rc == 0)
    rc = create_any(&asn_DEF_GOSTR3410_2012_PublicKeyParameters, &params, &info->algorithm.parameters);
  if (rc == 0)
    rc = create_octstring(pubkey, pubkey_len, &key);
  if (rc == 0)
    rc = create_bitstring_from_octstring(key, &bits);

cleanup:
  ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_GOSTR3410_2012_PublicKeyParameters, &params);
  ASN_STRUCT_FREE(asn_DEF_OBJECT_IDENTIFIER, param_set);
  ASN_STRUCT_FREE(asn_DEF_OCTET_STRING, key);
  return rc;
}

uint32_t creq_init_info(const uint8_t *pubkey, size_t pubkey_len, const uint8_t *param_der, size_t param_len,
                        const Name_t *subject, const Attributes_t *attributes, const Extensions_t *extensions,
                        CertificationRequestInfo_t **out)
{
  if (!pubkey || !pubkey_len || !param_der || !param_len || !subject || !out)
    return CERT_BAD_ARG;
  CertificationRequestInfo_t *info = calloc(1, sizeof(*info));
  if (!info)
    return CERT_NO_MEMORY;
  Attribute_t *ext_attr = NULL;
  uint32_t rc = 0;
  if (asn_long2INTEGER(&info->version, 0) != 0)
    rc = CERT_NO_MEMORY;
  Name_t *subject_target = &info->subject;
  if (rc == 0)
    rc = copy_type(&asn_DEF_Name, subject, (void **)&subject_target);
  Attributes_t *attr_target = &info->attributes;
  if (rc == 0 && attributes)
    rc = copy_type(&asn_DEF_Attributes, attributes, (void **)&attr_target);
  if (rc == 0 && extensions) {
    rc = init_attr(&ext_attr, EXTENSION_REQUEST, EXTENSION_REQUEST_LEN, &asn_DEF_Extensions, extensions);
    if (rc == 0 && ASN_SET_ADD(&info->attributes.list, ext_attr) != 0)
      rc = CERT_NO_MEMORY;
    else
      ext_attr = NULL;
  }
  if (rc == 0)
    rc = fill_key_info(&info->subjectPKInfo, pubkey, pubkey_len, param_der, param_len);
  if (rc) {
    ASN_STRUCT_FREE(asn_DEF_Attribute, ext_attr);
    ASN_STRUCT_FREE(asn_DEF_CertificationRequestInfo, info);
    return rc;
  }
  *out = info;
  return 0;
}

uint32_t creq_init_by_sign(CertificationRequest_t *req, const CertificationRequestInfo_t *info,
                           const AlgorithmIdentifier_t *algorithm, const BIT_STRING_t *signature)
{
  if (!req || !info || !algorithm || !signature ||
      asn_check_constraints(&asn_DEF_CertificationRequestInfo, info, NULL, NULL) != 0 ||
      asn_check_constraints(&asn_DEF_AlgorithmIdentifier, algorithm, NULL, NULL) != 0 ||
      asn_check_constraints(&asn_DEF_BIT_STRING, signature, NULL, NULL) != 0)
    return CERT_BAD_ARG;
  ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_CertificationRequest, req);
  memset(req, 0, sizeof(*req));
  CertificationRequestInfo_t *info_target = &req->certificationRequestInfo;
  AlgorithmIdentifier_t *alg_target = &req->signatureAlgorithm;
  BIT_STRING_t *sig_target = &req->signature;
  uint32_t rc = copy_type(&asn_DEF_CertificationRequestInfo, info, (void **)&info_target);
  if (rc == 0)
    rc = copy_type(&asn_DEF_AlgorithmIdentifier, algorithm, (void **)&alg_target);
  if (rc == 0)
    rc = copy_type(&asn_DEF_BIT_STRING, signature, (void **)&sig_target);
  if (rc) {
    ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_CertificationRequest, req);
    memset(req, 0, sizeof(*req));
  }
  return rc;
}
