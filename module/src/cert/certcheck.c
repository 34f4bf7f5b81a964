/* Certificate checks: validity period, copies of the signed part, GOST signatures under an issuer's
 * key and whether a certificate may issue others. */
#include <stdlib.h>
#include <string.h>

#include "module/src/cert/cert.h"
#include "module/src/cert/oids.h"
#include "module/src/cert/sigcheck.h"
#include "constraints.h"
#include "BasicConstraints.h"
#include "KeyUsage.h"

/* Seconds of a validity bound; 0 (absent) for a bound of neither type; -1 when it cannot be read. */
static time_t bound_seconds(const Time_t *bound)
{
  switch (bound->present) {
  case Time_PR_utcTime: return time_of_utc(&bound->choice.utcTime);
  case Time_PR_generalTime: return time_of_generalized(&bound->choice.generalTime);
  default: return 0;
  }
}

uint32_t cert_check_validity_with_date(const Certificate_t *cert, time_t now)
{
  if (!cert || asn_check_constraints(&asn_DEF_Certificate, cert, NULL, NULL) != 0)
    return CERT_BAD_ARG;
  const Validity_t *validity = &cert->tbsCertificate.validity;
  time_t not_before = bound_seconds(&validity->notBefore);
  time_t not_after = bound_seconds(&validity->notAfter);
  if (not_before == -1 || not_after == -1)
    return CERT_DECODE;
  if (not_before != 0 && now < not_before)
    return CERT_OUT_OF_VALIDITY;
  if (not_after != 0 && not_after < now)
    return CERT_OUT_OF_VALIDITY;
  return 0;
}

uint32_t cert_check_validity(const Certificate_t *cert)
{
  time_t now = time(NULL);
  if (now == (time_t)-1)
    return CERT_CONVERT;
  return cert_check_validity_with_date(cert, now);
}

uint32_t cert_get_tbs_cert(const Certificate_t *cert, TBSCertificate_t **out)
{
  if (!cert || !out || *out)
    return CERT_BAD_ARG;
  return copy_type(&asn_DEF_TBSCertificate, &cert->tbsCertificate, (void **)out);
}

uint32_t cert_verify(const Certificate_t *cert, const Certificate_t *issuer)
{
  if (!cert || !issuer || asn_check_constraints(&asn_DEF_Certificate, cert, NULL, NULL) != 0 ||
      asn_check_constraints(&asn_DEF_Certificate, issuer, NULL, NULL) != 0)
    return CERT_BAD_ARG;
  return sigcheck_verify(&asn_DEF_TBSCertificate, &cert->tbsCertificate, &cert->signatureAlgorithm.algorithm,
                         &cert->signature, &issuer->tbsCertificate.subjectPublicKeyInfo);
}

/* The extension with the given OID decoded as type, or NULL when absent or undecodable. */
static void *find_extension(const Certificate_t *cert, const uint32_t *arcs, uint32_t n,
                            asn_TYPE_descriptor_t *type)
{
  const Extensions_t *list = cert->tbsCertificate.extensions;
  for (int i = 0; list && i < list->list.count; i++) {
    const Extension_t *ext = list->list.array[i];
    if (ext && check_oid_equal(&ext->extnID, arcs, n)) {
      void *value = NULL;
      return octstring_to_type(&ext->extnValue, type, &value) == 0 ? value : NULL;
    }
  }
  return NULL;
}

static int has_extension(const Certificate_t *cert, const uint32_t *arcs, uint32_t n)
{
  const Extensions_t *list = cert->tbsCertificate.extensions;
  for (int i = 0; list && i < list->list.count; i++)
    if (list->list.array[i] && check_oid_equal(&list->list.array[i]->extnID, arcs, n))
      return 1;
  return 0;
}

int cert_may_issue(const Certificate_t *cert)
{
  if (!cert)
    return 0;
  BasicConstraints_t *basic = find_extension(cert, BASIC_CONSTRAINTS_EXTENSION, BASIC_CONSTRAINTS_EXTENSION_LEN,
                                             &asn_DEF_BasicConstraints);
  int is_ca = basic && basic->cA && *basic->cA;
  ASN_STRUCT_FREE(asn_DEF_BasicConstraints, basic);
  if (!is_ca)
    return 0;
  if (!has_extension(cert, KEY_USAGE_EXTENSION, KEY_USAGE_EXTENSION_LEN))
    return 1;
  KeyUsage_t *usage = find_extension(cert, KEY_USAGE_EXTENSION, KEY_USAGE_EXTENSION_LEN, &asn_DEF_KeyUsage);
  /* keyCertSign is bit 5: the sixth bit of the first byte. */
  int may_sign = usage && usage->size >= 1 && (usage->buf[0] & 0x04);
  ASN_STRUCT_FREE(asn_DEF_KeyUsage, usage);
  return may_sign;
}
