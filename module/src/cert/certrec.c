/* Certificate, revocation-list and request records: allocation, release, decoding and encoding. */
#include <stdlib.h>
#include <string.h>

#include "module/src/cert/cert.h"
#include "constraints.h"

static const asn_codec_ctx_t decode_limits = {100000};

static uint32_t record_decode(asn_TYPE_descriptor_t *type, void *record, size_t size, const uint8_t *data,
                              size_t len)
{
  if (!record || !data || !len)
    return CERT_BAD_ARG;
  ASN_STRUCT_FREE_CONTENTS_ONLY(*type, record);
  memset(record, 0, size);
  void *target = record;
  asn_dec_rval_t rv = ber_decode((asn_codec_ctx_t *)&decode_limits, type, &target, data, len);
  if (rv.code != RC_OK) {
    ASN_STRUCT_FREE_CONTENTS_ONLY(*type, record);
    memset(record, 0, size);
    return CERT_DECODE;
  }
  return 0;
}

static uint32_t record_encode(asn_TYPE_descriptor_t *type, const void *record, int check, uint8_t **out,
                              size_t *out_len)
{
  if (!record || !out || !out_len || *out)
    return CERT_BAD_ARG;
  if (check && asn_check_constraints(type, record, NULL, NULL) != 0)
    return CERT_BAD_ARG;
  return asn_to_der(type, record, out, out_len);
}

Certificate_t *cert_alloc(void)
{
  return calloc(1, sizeof(Certificate_t));
}

CertificateList_t *crl_alloc(void)
{
  return calloc(1, sizeof(CertificateList_t));
}

CertificationRequest_t *creq_alloc(void)
{
  return calloc(1, sizeof(CertificationRequest_t));
}

void cert_free(Certificate_t *cert)
{
  if (cert)
    ASN_STRUCT_FREE(asn_DEF_Certificate, cert);
}

void crl_free(CertificateList_t *crl)
{
  if (crl)
    ASN_STRUCT_FREE(asn_DEF_CertificateList, crl);
}

void creq_free(CertificationRequest_t *req)
{
  if (req)
    ASN_STRUCT_FREE(asn_DEF_CertificationRequest, req);
}

uint32_t cert_decode(Certificate_t *cert, const uint8_t *data, size_t len)
{
  return record_decode(&asn_DEF_Certificate, cert, sizeof(*cert), data, len);
}

uint32_t crl_decode(CertificateList_t *crl, const uint8_t *data, size_t len)
{
  return record_decode(&asn_DEF_CertificateList, crl, sizeof(*crl), data, len);
}

uint32_t creq_decode(CertificationRequest_t *req, const uint8_t *data, size_t len)
{
  return record_decode(&asn_DEF_CertificationRequest, req, sizeof(*req), data, len);
}

uint32_t cert_encode(const Certificate_t *cert, uint8_t **out, size_t *out_len)
{
  return record_encode(&asn_DEF_Certificate, cert, 1, out, out_len);
}

uint32_t crl_encode(const CertificateList_t *crl, uint8_t **out, size_t *out_len)
{
  return record_encode(&asn_DEF_CertificateList, crl, 0, out, out_len);
}

uint32_t creq_encode(const CertificationRequest_t *req, uint8_t **out, size_t *out_len)
{
  return record_encode(&asn_DEF_CertificationRequest, req, 0, out, out_len);
}
