/* Extension generators: the common frame (allocate, set OID and critical flag, encode the value into
 * extnValue, release on failure) and one builder per extension value. */
#include <stdlib.h>
#include <string.h>

#include "module/src/cert/extgen.h"
#include "module/src/cert/oids.h"
#include "BIT_STRING.h"
#include "IA5String.h"
#include "PrintableString.h"
#include "AccessDescription.h"
#include "AuthorityInfoAccessSyntax.h"
#include "CertificatePolicies.h"
#include "CRLDistributionPoints.h"
#include "DistributionPoint.h"
#include "DistributionPointName.h"
#include "ExtendedKeyUsage.h"
#include "GeneralName.h"
#include "GeneralNames.h"
#include "PolicyInformation.h"
#include "PrivateKeyUsagePeriod.h"
#include "QCStatement.h"
#include "QCStatements.h"
#include "CRLReason.h"
#include "SubjectDirectoryAttributes.h"

uint32_t oid_from_text(const char *text, OBJECT_IDENTIFIER_t *oid)
{
  const char *end = NULL;
  long first = 0; /* the parser counts every arc whatever room it is given */
  int count = OBJECT_IDENTIFIER_parse_arcs(text, -1, &first, 1, &end);
  if (count < 2 || !end || *end != '\0')
    return 0xFFFFFFFFu;
  long *arcs = calloc((size_t)count, sizeof(long));
  if (!arcs)
    return CERT_NO_MEMORY;
  uint32_t rc = 0;
  if (OBJECT_IDENTIFIER_parse_arcs(text, -1, arcs, (unsigned)count, NULL) != count)
    rc = 0xFFFFFFFFu;
  else if (OBJECT_IDENTIFIER_set_arcs(oid, arcs, sizeof(long), (unsigned)count) != 0)
    rc = 0xFFFFFFFFu;
  free(arcs);
  return rc;
}

/* Steps 1-2 of every generator: a new Extension with its OID and critical flag in *out. */
static uint32_t ext_begin(Extension_t **out, uint32_t critical, const uint32_t *arcs, uint32_t n)
{
  Extension_t *ext = calloc(1, sizeof(*ext));
  if (!ext)
    return CERT_NO_MEMORY;
  *out = ext;
  if (OBJECT_IDENTIFIER_set_arcs(&ext->extnID, arcs, sizeof(uint32_t), n) != 0)
    return CERT_NO_MEMORY;
  if (critical & 0xFF) {
    ext->critical = calloc(1, sizeof(BOOLEAN_t));
    if (!ext->critical)
      return CERT_NO_MEMORY;
    *ext->critical = 1;
  }
  return 0;
}

/* Steps 3-4: the DER of value into extnValue; value is released; on failure so is the Extension. */
static uint32_t ext_finish(Extension_t **out, asn_TYPE_descriptor_t *type, void *value, uint32_t rc)
{
  uint8_t *der = NULL;
  size_t len = 0;
  if (rc == 0)
    rc = asn_to_der(type, value, &der, &len);
  if (rc == 0 && OCTET_STRING_fromBuf(&(*out)->extnValue, (const char *)der, (int)len) != 0)
    rc = CERT_NO_MEMORY;
  free(der);
  if (value)
    ASN_STRUCT_FREE(*type, value);
  if (rc && *out) {
    ASN_STRUCT_FREE(asn_DEF_Extension, *out);
    *out = NULL;
  }
  return rc;
}

static int any_null(const char *const *texts, uint32_t count)
{
  for (uint32_t i = 0; i < count; i++)
    if (!texts[i])
      return 1;
  return 0;
}

/* A list value of count entries built by add(list, i); the list type is a SEQUENCE OF. */
typedef uint32_t (*entry_builder)(void *list, uint32_t index, const void *ctx);

static uint32_t list_extension(Extension_t **out, uint32_t critical, const uint32_t *arcs, uint32_t n,
                               asn_TYPE_descriptor_t *type, size_t size, uint32_t count, entry_builder add,
                               const void *ctx)
{
  uint32_t rc = ext_begin(out, critical, arcs, n);
  void *value = NULL;
  if (rc == 0) {
    value = calloc(1, size);
    if (!value)
      rc = CERT_NO_MEMORY;
  }
  for (uint32_t i = 0; rc == 0 && i < count; i++)
    rc = add(value, i, ctx);
  return ext_finish(out, type, value, rc);
}

/* Adds element to a SEQUENCE OF list, releasing it when the list cannot take it. */
static uint32_t append(void *list, void *element, asn_TYPE_descriptor_t *type, uint32_t rc)
{
  if (rc == 0 && ASN_SEQUENCE_ADD(list, element) == 0)
    return 0;
  ASN_STRUCT_FREE(*type, element);
  return rc ? rc : CERT_NO_MEMORY;
}

uint32_t egenerate_key_usage(Extension_t **out, uint32_t critical, uint32_t mask)
{
  if (!out)
    return CERT_BAD_ARG;
  uint8_t bytes[4] = {(uint8_t)(mask >> 24), (uint8_t)(mask >> 16), (uint8_t)(mask >> 8), (uint8_t)mask};
  int len = 4;
  while (len > 0 && bytes[len - 1] == 0)
    len--;
  int unused = 0;
  while (len > 0 && !(bytes[len - 1] & (1u << unused)))
    unused++;
  uint32_t rc = ext_begin(out, critical, KEY_USAGE_EXTENSION, KEY_USAGE_EXTENSION_LEN);
  BIT_STRING_t *bits = NULL;
  if (rc == 0) {
    bits = calloc(1, sizeof(*bits));
    if (!bits || OCTET_STRING_fromBuf((OCTET_STRING_t *)bits, (const char *)bytes, len) != 0)
      rc = CERT_NO_MEMORY;
    else
      bits->bits_unused = unused;
  }
  return ext_finish(out, &asn_DEF_BIT_STRING, bits, rc);
}

static uint32_t add_purpose(void *list, uint32_t i, const void *ctx)
{
  OBJECT_IDENTIFIER_t *oid = calloc(1, sizeof(*oid));
  if (!oid)
    return CERT_NO_MEMORY;
  return append(list, oid, &asn_DEF_OBJECT_IDENTIFIER, oid_from_text(((const char *const *)ctx)[i], oid));
}

uint32_t egenerate_ext_key_usage(Extension_t **out, uint32_t critical, const char *const *oids, uint32_t count)
{
  if (!out || !oids || !count || any_null(oids, count))
    return CERT_BAD_ARG;
  return list_extension(out, critical, EXT_KEY_USAGE_EXTENSION, EXT_KEY_USAGE_EXTENSION_LEN,
                        &asn_DEF_ExtendedKeyUsage, sizeof(ExtendedKeyUsage_t), count, add_purpose, oids);
}

static uint32_t add_policy(void *list, uint32_t i, const void *ctx)
{
  PolicyInformation_t *policy = calloc(1, sizeof(*policy));
  if (!policy)
    return CERT_NO_MEMORY;
  return append(list, policy, &asn_DEF_PolicyInformation,
                oid_from_text(((const char *const *)ctx)[i], &policy->policyIdentifier));
}

uint32_t egenerate_cert_policies(Extension_t **out, uint32_t critical, const char *const *oids, uint32_t count)
{
  if (!out || !oids || !count || any_null(oids, count))
    return CERT_BAD_ARG;
  return list_extension(out, critical, CERTIFICATE_POLICIES_EXTENSION, CERTIFICATE_POLICIES_EXTENSION_LEN,
                        &asn_DEF_CertificatePolicies, sizeof(CertificatePolicies_t), count, add_policy, oids);
}

uint32_t egenerate_basic_constraints(Extension_t **out, uint32_t critical, const BasicConstraints_t *reference,
                                     uint8_t ca, int path_len)
{
  if (!out)
    return CERT_BAD_ARG;
  uint32_t rc = ext_begin(out, critical, BASIC_CONSTRAINTS_EXTENSION, BASIC_CONSTRAINTS_EXTENSION_LEN);
  BasicConstraints_t *value = NULL;
  if (rc == 0 && !(value = calloc(1, sizeof(*value))))
    rc = CERT_NO_MEMORY;
  if (rc == 0 && ca) {
    long length = path_len;
    if (reference) {
      long ref_len = 0;
      if (!reference->pathLenConstraint || asn_INTEGER2long(reference->pathLenConstraint, &ref_len) != 0)
        rc = CERT_CONVERT;
      length = ref_len + 1;
    }
    value->cA = calloc(1, sizeof(BOOLEAN_t));
    if (rc == 0 && !value->cA)
      rc = CERT_NO_MEMORY;
    if (rc == 0) {
      *value->cA = 1;
      rc = create_integer_by_long(length, &value->pathLenConstraint);
    }
  }
  return ext_finish(out, &asn_DEF_BasicConstraints, value, rc);
}

/* A GeneralName of the given kind holding text as IA5String. */
static uint32_t ia5_name(GeneralName_t *name, GeneralName_PR kind, const char *text)
{
  name->present = kind;
  IA5String_t *target = kind == GeneralName_PR_rfc822Name ? &name->choice.rfc822Name
                        : kind == GeneralName_PR_dNSName  ? &name->choice.dNSName
                                                          : &name->choice.uniformResourceIdentifier;
  return OCTET_STRING_fromBuf(target, text, -1) == 0 ? 0 : CERT_NO_MEMORY;
}

static uint32_t add_distribution_point(void *list, uint32_t i, const void *ctx)
{
  DistributionPoint_t *point = calloc(1, sizeof(*point));
  if (!point)
    return CERT_NO_MEMORY;
  uint32_t rc = 0;
  GeneralName_t *name = NULL;
  point->distributionPoint = calloc(1, sizeof(DistributionPointName_t));
  if (!point->distributionPoint || !(name = calloc(1, sizeof(*name))))
    rc = CERT_NO_MEMORY;
  if (rc == 0) {
    point->distributionPoint->present = DistributionPointName_PR_fullName;
    rc = append(&point->distributionPoint->choice.fullName, name, &asn_DEF_GeneralName,
                ia5_name(name, GeneralName_PR_uniformResourceIdentifier, ((const char *const *)ctx)[i]));
  }
  return append(list, point, &asn_DEF_DistributionPoint, rc);
}

uint32_t egenerate_crl_distr_points(Extension_t **out, uint32_t critical, const char *const *uris, uint32_t count)
{
  if (!out || !uris || !count || any_null(uris, count))
    return CERT_BAD_ARG;
  return list_extension(out, critical, CRL_DISTRIBUTION_POINTS_EXTENSION, CRL_DISTRIBUTION_POINTS_EXTENSION_LEN,
                        &asn_DEF_CRLDistributionPoints, sizeof(CRLDistributionPoints_t), count,
                        add_distribution_point, uris);
}

uint32_t egenerate_freshest_crl(Extension_t **out, uint32_t critical, const char *const *uris, uint32_t count)
{
  if (!out || !uris || !count || any_null(uris, count))
    return CERT_BAD_ARG;
  return list_extension(out, critical, FRESHEST_CRL_EXTENSION, FRESHEST_CRL_EXTENSION_LEN,
                        &asn_DEF_CRLDistributionPoints, sizeof(CRLDistributionPoints_t), count,
                        add_distribution_point, uris);
}

typedef struct access_lists {
  const char *const *methods;
  const char *const *uris;
} access_lists;

static uint32_t add_access(void *list, uint32_t i, const void *ctx)
{
  const access_lists *lists = ctx;
  AccessDescription_t *access = calloc(1, sizeof(*access));
  if (!access)
    return CERT_NO_MEMORY;
  uint32_t rc = oid_from_text(lists->methods[i], &access->accessMethod);
  if (rc == 0)
    rc = ia5_name(&access->accessLocation, GeneralName_PR_uniformResourceIdentifier, lists->uris[i]);
  return append(list, access, &asn_DEF_AccessDescription, rc);
}

static uint32_t access_extension(Extension_t **out, uint32_t critical, const uint32_t *arcs, uint32_t n,
                                 const char *const *methods, const char *const *uris, uint32_t count)
{
  if (!out || !methods || !uris || !count || any_null(methods, count) || any_null(uris, count))
    return CERT_BAD_ARG;
  access_lists lists = {methods, uris};
  return list_extension(out, critical, arcs, n, &asn_DEF_AuthorityInfoAccessSyntax,
                        sizeof(AuthorityInfoAccessSyntax_t), count, add_access, &lists);
}

uint32_t egenerate_auth_info_access(Extension_t **out, uint32_t critical, const char *const *methods,
                                    const char *const *uris, uint32_t count)
{
  return access_extension(out, critical, AUTHORITY_INFO_ACCESS_EXTENSION, AUTHORITY_INFO_ACCESS_EXTENSION_LEN,
                          methods, uris, count);
}

uint32_t egenerate_subj_info_access(Extension_t **out, uint32_t critical, const char *const *methods,
                                    const char *const *uris, uint32_t count)
{
  return access_extension(out, critical, SUBJECT_INFO_ACCESS_EXTENSION, SUBJECT_INFO_ACCESS_EXTENSION_LEN,
                          methods, uris, count);
}

static uint32_t add_statement(void *list, uint32_t i, const void *ctx)
{
  QCStatement_t *statement = calloc(1, sizeof(*statement));
  if (!statement)
    return CERT_NO_MEMORY;
  return append(list, statement, &asn_DEF_QCStatement,
                oid_from_text(((const char *const *)ctx)[i], &statement->statementId));
}

uint32_t egenerate_qc_statements(Extension_t **out, uint32_t critical, const char *const *statements,
                                 const void *unused, uint32_t count)
{
  (void)unused;
  if (!out || !statements || !count || any_null(statements, count))
    return CERT_BAD_ARG;
  return list_extension(out, critical, QC_STATEMENTS_EXTENSION, QC_STATEMENTS_EXTENSION_LEN, &asn_DEF_QCStatements,
                        sizeof(QCStatements_t), count, add_statement, statements);
}

typedef struct alt_names {
  const uint32_t *kinds;
  const char *const *texts;
} alt_names;

static uint32_t add_alt_name(void *list, uint32_t i, const void *ctx)
{
  const alt_names *names = ctx;
  GeneralName_PR kind = names->kinds[i] == 2 ? GeneralName_PR_rfc822Name
                        : names->kinds[i] == 3 ? GeneralName_PR_dNSName
                                               : GeneralName_PR_NOTHING;
  if (kind == GeneralName_PR_NOTHING)
    return CERT_NAME_KIND;
  if (!names->texts[i])
    return CERT_BAD_ARG;
  GeneralName_t *name = calloc(1, sizeof(*name));
  if (!name)
    return CERT_NO_MEMORY;
  return append(list, name, &asn_DEF_GeneralName, ia5_name(name, kind, names->texts[i]));
}

uint32_t egenerate_subj_alt_name_directly(Extension_t **out, uint32_t critical, const uint32_t *kinds,
                                          const char *const *texts, uint32_t count)
{
  if (!out || !kinds || !texts || !count)
    return CERT_BAD_ARG;
  alt_names names = {kinds, texts};
  return list_extension(out, critical, SUBJECT_ALT_NAME_EXTENSION, SUBJECT_ALT_NAME_EXTENSION_LEN,
                        &asn_DEF_GeneralNames, sizeof(GeneralNames_t), count, add_alt_name, &names);
}

typedef struct key_values {
  char **keys;
  char **values;
} key_values;

static uint32_t add_directory_attribute(void *list, uint32_t i, const void *ctx)
{
  const key_values *pairs = ctx;
  PrintableString_t text;
  memset(&text, 0, sizeof(text));
  if (OCTET_STRING_fromBuf(&text, pairs->values[i], -1) != 0)
    return CERT_NO_MEMORY;
  uint8_t der[1024];
  asn_enc_rval_t encoded = der_encode_to_buffer(&asn_DEF_PrintableString, &text, der, sizeof(der));
  ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_PrintableString, &text);
  if (encoded.encoded < 0)
    return CERT_BAD_ARG;
  Attribute_t *attr = calloc(1, sizeof(*attr));
  ANY_t *value = calloc(1, sizeof(*value));
  uint32_t rc = attr && value ? 0 : CERT_NO_MEMORY;
  if (rc == 0)
    rc = oid_from_text(pairs->keys[i], &attr->type);
  if (rc == 0 && OCTET_STRING_fromBuf((OCTET_STRING_t *)value, (const char *)der, (int)encoded.encoded) != 0)
    rc = CERT_NO_MEMORY;
  if (rc == 0 && ASN_SET_ADD(&attr->values.list, value) == 0)
    value = NULL;
  else if (rc == 0)
    rc = CERT_NO_MEMORY;
  if (value)
    ASN_STRUCT_FREE(asn_DEF_ANY, value);
  if (!attr)
    return rc;
  return append(list, attr, &asn_DEF_Attribute, rc);
}

uint32_t egenerate_subj_dir_attr_directly(Extension_t **out, uint32_t critical, const char *text)
{
  if (!out || !text)
    return CERT_BAD_ARG;
  key_values pairs = {NULL, NULL};
  size_t count = 0;
  uint32_t rc = parse_key_value(text, &pairs.keys, &pairs.values, &count);
  if (rc == 0) {
    rc = list_extension(out, critical, SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION,
                        SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_LEN, &asn_DEF_SubjectDirectoryAttributes,
                        sizeof(SubjectDirectoryAttributes_t), (uint32_t)count, add_directory_attribute, &pairs);
  }
  for (size_t i = 0; i < count; i++) {
    free(pairs.keys[i]);
    free(pairs.values[i]);
  }
  free(pairs.keys);
  free(pairs.values);
  return rc;
}

/* A bound of a Validity as GeneralizedTime: copied when it is one, converted from UTCTime. */
static uint32_t generalized_bound(const Time_t *bound, GeneralizedTime_t **out)
{
  if (bound->present == Time_PR_generalTime)
    return copy_type(&asn_DEF_GeneralizedTime, &bound->choice.generalTime, (void **)out);
  if (bound->present != Time_PR_utcTime)
    return CERT_BAD_ARG;
  time_t seconds = time_of_utc(&bound->choice.utcTime);
  if (seconds == (time_t)-1)
    return CERT_DECODE;
  *out = generalized_of_time(seconds, NULL);
  return *out ? 0 : CERT_NO_MEMORY;
}

uint32_t egenerate_private_key_usage(Extension_t **out, uint32_t critical, const Validity_t *validity,
                                     const time_t *start, const time_t *end)
{
  if (!out || (!validity && (!start || !end)))
    return CERT_BAD_ARG;
  if (validity && (validity->notBefore.present == Time_PR_NOTHING || validity->notAfter.present == Time_PR_NOTHING))
    return CERT_BAD_ARG;
  uint32_t rc = ext_begin(out, critical, PRIVATE_KEY_USAGE_PERIOD_EXTENSION, PRIVATE_KEY_USAGE_PERIOD_EXTENSION_LEN);
  PrivateKeyUsagePeriod_t *period = NULL;
  if (rc == 0 && !(period = calloc(1, sizeof(*period))))
    rc = CERT_NO_MEMORY;
  if (rc == 0 && validity) {
    rc = generalized_bound(&validity->notBefore, &period->notBefore);
    if (rc == 0)
      rc = generalized_bound(&validity->notAfter, &period->notAfter);
  } else if (rc == 0) {
    period->notBefore = generalized_of_time(*start, NULL);
    period->notAfter = generalized_of_time(*end, NULL);
    if (!period->notBefore || !period->notAfter)
      rc = CERT_NO_MEMORY;
  }
  return ext_finish(out, &asn_DEF_PrivateKeyUsagePeriod, period, rc);
}

uint32_t egenerate_invalidity_date(Extension_t **out, uint32_t critical, const GeneralizedTime_t *value)
{
  if (!out || !value)
    return CERT_BAD_ARG;
  uint32_t rc = ext_begin(out, critical, INVALIDITY_DATE_EXTENSION, INVALIDITY_DATE_EXTENSION_LEN);
  GeneralizedTime_t *copy = NULL;
  if (rc == 0)
    rc = copy_type(&asn_DEF_GeneralizedTime, value, (void **)&copy);
  return ext_finish(out, &asn_DEF_GeneralizedTime, copy, rc);
}

uint32_t egenerate_crl_reason(Extension_t **out, uint32_t critical, const uint8_t *content, size_t len)
{
  if (!out || !content || !len || len > INT32_MAX)
    return CERT_BAD_ARG;
  uint32_t rc = ext_begin(out, critical, CRL_REASON_EXTENSION, CRL_REASON_EXTENSION_LEN);
  CRLReason_t *reason = NULL;
  if (rc == 0) {
    reason = calloc(1, sizeof(*reason));
    if (!reason || OCTET_STRING_fromBuf((OCTET_STRING_t *)reason, (const char *)content, (int)len) != 0)
      rc = CERT_NO_MEMORY;
  }
  return ext_finish(out, &asn_DEF_CRLReason, reason, rc);
}

uint32_t egenerate_nonce(Extension_t **out, uint32_t critical, const uint8_t *bytes, long len)
{
  if (!out || !bytes)
    return CERT_BAD_ARG;
  size_t size = len < 0 ? strlen((const char *)bytes) : (size_t)len;
  if (size > INT32_MAX)
    return CERT_BAD_ARG;
  uint32_t rc = ext_begin(out, critical, NONCE_EXTENSION, NONCE_EXTENSION_LEN);
  if (rc == 0 && OCTET_STRING_fromBuf(&(*out)->extnValue, (const char *)bytes, (int)size) != 0)
    rc = CERT_NO_MEMORY;
  if (rc && *out) {
    ASN_STRUCT_FREE(asn_DEF_Extension, *out);
    *out = NULL;
  }
  return rc;
}

uint32_t exts_alloc(Extensions_t **list)
{
  if (!list)
    return CERT_BAD_ARG;
  *list = calloc(1, sizeof(Extensions_t));
  return *list ? 0 : CERT_NO_MEMORY;
}

uint32_t egenerate_add_to_list(Extensions_t *list, Extension_t *ext)
{
  if (!list || !ext)
    return CERT_BAD_ARG;
  return ASN_SEQUENCE_ADD(&list->list, ext) == 0 ? 0 : CERT_NO_MEMORY;
}

uint32_t egenerate_direct(Extension_t **ext, const void *unused1, const void *unused2, const uint8_t *bytes,
                          size_t len)
{
  (void)unused1;
  (void)unused2;
  if (!ext || !*ext || !bytes || len > INT32_MAX)
    return CERT_BAD_ARG;
  if (OCTET_STRING_fromBuf(&(*ext)->extnValue, (const char *)bytes, (int)len) != 0) {
    ASN_STRUCT_FREE(asn_DEF_Extension, *ext);
    *ext = NULL;
    return CERT_NO_MEMORY;
  }
  return 0;
}
