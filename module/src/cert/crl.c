/* Revocation lists: copies of the signed part, revocation lookups by serial number and the check of a
 * list's own signature. */
#include <stdlib.h>
#include <string.h>

#include "module/src/cert/cert.h"
#include "module/src/cert/sigcheck.h"
#include "constraints.h"
#include "RevokedCertificates.h"

uint32_t crl_get_tbs(const CertificateList_t *crl, TBSCertList_t **out)
{
  if (!crl || !out)
    return CERT_BAD_ARG;
  uint32_t rc = copy_type(&asn_DEF_TBSCertList, &crl->tbsCertList, (void **)out);
  if (rc && *out) {
    ASN_STRUCT_FREE(asn_DEF_TBSCertList, *out);
    *out = NULL;
  }
  return rc;
}

uint32_t crl_check_cert(const CertificateList_t *crl, const Certificate_t *cert, uint8_t *revoked)
{
  if (!crl || !cert || !revoked || asn_check_constraints(&asn_DEF_Certificate, cert, NULL, NULL) != 0)
    return CERT_BAD_ARG;
  *revoked = 0;
  const RevokedCertificates_t *list = crl->tbsCertList.revokedCertificates;
  for (int i = 0; list && i < list->list.count; i++) {
    const RevokedCertificate_t *entry = list->list.array[i];
    if (entry && equals_type(&asn_DEF_INTEGER, &entry->userCertificate, &cert->tbsCertificate.serialNumber)) {
      *revoked = 1;
      break;
    }
  }
  return 0;
}

uint32_t crl_get_cert_info_by_sn(const CertificateList_t *crl, const INTEGER_t *serial, RevokedCertificate_t **out)
{
  if (!crl || !serial || !out || *out)
    return CERT_BAD_ARG;
  const RevokedCertificates_t *list = crl->tbsCertList.revokedCertificates;
  if (!list)
    return 0;
  if (list->list.count == 0)
    return CERT_EMPTY_REVOKED;
  for (int i = 0; i < list->list.count; i++) {
    const RevokedCertificate_t *entry = list->list.array[i];
    if (!entry)
      return CERT_CONVERT;
    if (equals_type(&asn_DEF_INTEGER, &entry->userCertificate, serial)) {
      uint32_t rc = copy_type(&asn_DEF_RevokedCertificate, entry, (void **)out);
      if (rc)
        *out = NULL;
      return rc;
    }
  }
  return 0;
}

uint32_t crl_get_cert_info(const CertificateList_t *crl, const Certificate_t *cert, RevokedCertificate_t **out)
{
  if (out && *out) {
    ASN_STRUCT_FREE(asn_DEF_RevokedCertificate, *out);
    *out = NULL;
    return CERT_BAD_ARG;
  }
  if (!crl || !cert || !out || asn_check_constraints(&asn_DEF_Certificate, cert, NULL, NULL) != 0)
    return CERT_BAD_ARG;
  return crl_get_cert_info_by_sn(crl, &cert->tbsCertificate.serialNumber, out);
}

uint32_t crl_verify(const CertificateList_t *crl, const Certificate_t *issuer)
{
  if (!crl || !issuer)
    return CERT_BAD_ARG;
  return sigcheck_verify(&asn_DEF_TBSCertList, &crl->tbsCertList, &crl->signatureAlgorithm.algorithm,
                         &crl->signatureValue, &issuer->tbsCertificate.subjectPublicKeyInfo);
}
