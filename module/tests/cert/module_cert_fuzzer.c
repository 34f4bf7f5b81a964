/* libFuzzer target: the module's certificate, CRL and request decoders with the helpers that read
 * decoded records, the text helpers, and the streaming DER reader fed in two pieces. */
#include <stdlib.h>
#include <string.h>

#include "module/src/cert/cert.h"
#include "module/src/cert/extgen.h"
#include "module/src/ops/asn01.h"

static void exercise_certificate(const uint8_t *data, size_t size)
{
  Certificate_t *cert = cert_alloc();
  if (cert && cert_decode(cert, data, size) == 0) {
    uint8_t *der = NULL;
    size_t len = 0;
    if (cert_encode(cert, &der, &len) == 0)
      free(der);
    cert_check_validity_with_date(cert, 1700000000);
    cert_verify(cert, cert);
    cert_may_issue(cert);
    TBSCertificate_t *tbs = NULL;
    if (cert_get_tbs_cert(cert, &tbs) == 0)
      ASN_STRUCT_FREE(asn_DEF_TBSCertificate, tbs);
    const Validity_t *validity = &cert->tbsCertificate.validity;
    Extension_t *ext = NULL;
    if (egenerate_private_key_usage(&ext, 0, validity, NULL, NULL) == 0)
      ASN_STRUCT_FREE(asn_DEF_Extension, ext);
  }
  cert_free(cert);
}

static void exercise_crl(const uint8_t *data, size_t size, const Certificate_t *probe)
{
  CertificateList_t *crl = crl_alloc();
  if (crl && crl_decode(crl, data, size) == 0) {
    uint8_t revoked = 0;
    if (probe)
      crl_check_cert(crl, probe, &revoked);
    RevokedCertificate_t *entry = NULL;
    if (probe && crl_get_cert_info(crl, probe, &entry) == 0 && entry)
      ASN_STRUCT_FREE(asn_DEF_RevokedCertificate, entry);
    uint8_t *der = NULL;
    size_t len = 0;
    if (crl_encode(crl, &der, &len) == 0)
      free(der);
  }
  crl_free(crl);
}

static void exercise_request(const uint8_t *data, size_t size)
{
  CertificationRequest_t *req = creq_alloc();
  if (req && creq_decode(req, data, size) == 0) {
    uint8_t *der = NULL;
    size_t len = 0;
    if (creq_encode(req, &der, &len) == 0)
      free(der);
  }
  creq_free(req);
}

static void exercise_text(const uint8_t *data, size_t size)
{
  char *text = malloc(size + 1);
  if (!text)
    return;
  memcpy(text, data, size);
  text[size] = '\0';
  char **keys = NULL, **values = NULL;
  size_t count = 0;
  parse_key_value(text, &keys, &values, &count);
  for (size_t i = 0; i < count; i++) {
    free(keys[i]);
    free(values[i]);
  }
  free(keys);
  free(values);
  uint8_t *bytes = NULL;
  size_t len = 0;
  str2bin(text, &bytes, &len);
  free(bytes);
  free(text);
}

static void exercise_der_reader(const uint8_t *data, size_t size)
{
  asn01_decoder decoder;
  asn01_der_decoder_init(&decoder);
  uint32_t half = (uint32_t)(size / 2);
  if (asn01_der_decoder_append(&decoder, data, half) >= 0)
    asn01_der_decoder_final(&decoder, data + half, (uint32_t)(size - half));
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  exercise_certificate(data, size);
  exercise_request(data, size);
  exercise_text(data, size);
  exercise_der_reader(data, size);
  Certificate_t *probe = cert_alloc();
  if (probe && cert_decode(probe, data, size) != 0) {
    cert_free(probe);
    probe = NULL;
  }
  exercise_crl(data, size, probe);
  cert_free(probe);
  return 0;
}
