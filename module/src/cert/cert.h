/* Certificates, revocation lists and certification requests over the asn1c runtime: decoding and
 * encoding, validity and signature checks, revocation lookups, request assembly and small builders
 * of ASN.1 values. Results are 0 or one of the CERT_ codes; codes of the runtime's own helpers and of
 * the crypto library pass through unchanged. Needs the generated headers on the include path. */
#ifndef DIDAVO_CERT_H
#define DIDAVO_CERT_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "Certificate.h"
#include "CertificateList.h"
#include "CertificationRequest.h"
#include "Extension.h"
#include "Extensions.h"
#include "RevokedCertificate.h"
#include "Attribute.h"
#include "Attributes.h"
#include "GeneralizedTime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CERT_NO_MEMORY 0x95000001u
#define CERT_BAD_ARG 0x95000002u
#define CERT_DECODE 0x95000003u       /* BER decoding failed, or a validity time cannot be converted */
#define CERT_CONVERT 0x95000004u
#define CERT_NO_ATTRIBUTE 0x95000005u
#define CERT_BAD_SIGNATURE 0x95000006u
#define CERT_UNSUPPORTED 0x95000007u
#define CERT_OUT_OF_VALIDITY 0x95000008u
#define CERT_EMPTY_REVOKED 0x95000009u
#define CERT_NAME_KIND 0x9500000Au

/* Records: zeroed on alloc; free releases everything held (NULL is accepted). Decoding accepts BER,
 * ignores bytes after the first value and replaces what the record held. Encoding produces DER in a
 * new buffer (*out must hold NULL; the caller frees it). */
Certificate_t *cert_alloc(void);
CertificateList_t *crl_alloc(void);
CertificationRequest_t *creq_alloc(void);
void cert_free(Certificate_t *cert);
void crl_free(CertificateList_t *crl);
void creq_free(CertificationRequest_t *req);
uint32_t cert_decode(Certificate_t *cert, const uint8_t *data, size_t len);
uint32_t crl_decode(CertificateList_t *crl, const uint8_t *data, size_t len);
uint32_t creq_decode(CertificationRequest_t *req, const uint8_t *data, size_t len);
uint32_t cert_encode(const Certificate_t *cert, uint8_t **out, size_t *out_len);
uint32_t crl_encode(const CertificateList_t *crl, uint8_t **out, size_t *out_len);
uint32_t creq_encode(const CertificationRequest_t *req, uint8_t **out, size_t *out_len);

/* Certificates. */
uint32_t cert_check_validity(const Certificate_t *cert);
uint32_t cert_check_validity_with_date(const Certificate_t *cert, time_t now);
uint32_t cert_get_tbs_cert(const Certificate_t *cert, TBSCertificate_t **out);
uint32_t cert_verify(const Certificate_t *cert, const Certificate_t *issuer);
/* Whether the certificate may sign certificates: basicConstraints cA TRUE and, when keyUsage is
 * present, keyCertSign among its bits. */
int cert_may_issue(const Certificate_t *cert);

/* Revocation lists. */
uint32_t crl_get_tbs(const CertificateList_t *crl, TBSCertList_t **out);
uint32_t crl_check_cert(const CertificateList_t *crl, const Certificate_t *cert, uint8_t *revoked);
uint32_t crl_get_cert_info_by_sn(const CertificateList_t *crl, const INTEGER_t *serial, RevokedCertificate_t **out);
uint32_t crl_get_cert_info(const CertificateList_t *crl, const Certificate_t *cert, RevokedCertificate_t **out);
/* Checks the list's signature under the issuer's key, like cert_verify. */
uint32_t crl_verify(const CertificateList_t *crl, const Certificate_t *issuer);

/* Requests. */
uint32_t creq_init_info(const uint8_t *pubkey, size_t pubkey_len, const uint8_t *param_der, size_t param_len,
                        const Name_t *subject, const Attributes_t *attributes, const Extensions_t *extensions,
                        CertificationRequestInfo_t **out);
uint32_t creq_init_by_sign(CertificationRequest_t *req, const CertificationRequestInfo_t *info,
                           const AlgorithmIdentifier_t *algorithm, const BIT_STRING_t *signature);

/* ASN.1 value helpers. */
uint32_t asn_to_der(asn_TYPE_descriptor_t *type, const void *value, uint8_t **out, size_t *out_len);
uint32_t copy_type(asn_TYPE_descriptor_t *type, const void *value, void **out);
int equals_type(asn_TYPE_descriptor_t *type, const void *a, const void *b);
uint32_t get_oid_arcs(const OBJECT_IDENTIFIER_t *oid, uint32_t **arcs, uint32_t *count);
int check_oid_parent(const OBJECT_IDENTIFIER_t *oid, const uint32_t *arcs, uint32_t n);
int check_oid_equal(const OBJECT_IDENTIFIER_t *oid, const uint32_t *arcs, uint32_t n);
uint32_t sign_bytes_to_bitstr(void);
uint32_t sign_bitstr_to_bytes(const BIT_STRING_t *bits, const OBJECT_IDENTIFIER_t *algorithm, uint8_t **out,
                              size_t *out_len);
uint32_t octstring_to_type(const OCTET_STRING_t *octets, asn_TYPE_descriptor_t *type, void **out);
uint32_t create_oid(const uint32_t *arcs, uint32_t n, OBJECT_IDENTIFIER_t **out);
uint32_t create_aid_by_oid(const uint32_t *arcs, uint32_t n, AlgorithmIdentifier_t **out);
uint32_t create_octstring(const uint8_t *bytes, size_t len, OCTET_STRING_t **out);
uint32_t create_bitstring(const uint8_t *bytes, size_t len, BIT_STRING_t **out);
uint32_t create_integer(const uint8_t *bytes, size_t len, INTEGER_t **out);
uint32_t create_integer_by_long(long value, INTEGER_t **out);
uint32_t create_any(asn_TYPE_descriptor_t *type, const void *value, ANY_t **out);
uint32_t create_aid(const OBJECT_IDENTIFIER_t *oid, asn_TYPE_descriptor_t *param_type, const void *param_value,
                    AlgorithmIdentifier_t **out);
uint32_t create_bitstring_from_octstring(const OCTET_STRING_t *octets, BIT_STRING_t **out);
uint32_t create_bitstring_from_integer(const INTEGER_t *integer, BIT_STRING_t **out);
uint32_t convert_pub_key_bitstr_to_bytes(const BIT_STRING_t *bits, uint8_t **out, size_t *out_len);
uint32_t init_attr(Attribute_t **out, const uint32_t *arcs, uint32_t n, asn_TYPE_descriptor_t *type,
                   const void *value);
uint32_t get_attr_by_oid(const Attributes_t *attributes, const OBJECT_IDENTIFIER_t *oid, Attribute_t **out);

/* Seconds since the epoch (UTC) of a UTCTime or GeneralizedTime; -1 when it cannot be converted. */
time_t time_of_utc(const UTCTime_t *value);
time_t time_of_generalized(const GeneralizedTime_t *value);
/* A GeneralizedTime "YYYYMMDDHHMMSSZ" of the given time; NULL when out of memory. */
GeneralizedTime_t *generalized_of_time(time_t value, GeneralizedTime_t *out);

/* Text helpers. */
uint32_t parse_key_value(const char *text, char ***keys, char ***values, size_t *count);
uint32_t str2bin(const char *hex, uint8_t **buffer, size_t *len);

#ifdef __cplusplus
}
#endif

#endif
