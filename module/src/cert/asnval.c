/* Small builders, copies and comparisons of ASN.1 values. */
#include <stdlib.h>
#include <string.h>

#include "module/src/cert/cert.h"
#include "INTEGER.h"
#include "OCTET_STRING.h"
#include "BIT_STRING.h"
#include "ANY.h"

/* Nesting bound of the BER decoder: hostile input must not exhaust the stack. */
static const asn_codec_ctx_t decode_limits = {100000};

static int der_collect(const void *bytes, size_t size, void *key)
{
  uint8_t **cursor = key;
  memcpy(*cursor, bytes, size);
  *cursor += size;
  return 0;
}

uint32_t asn_to_der(asn_TYPE_descriptor_t *type, const void *value, uint8_t **out, size_t *out_len)
{
  if (!type || !value || !out || !out_len)
    return CERT_BAD_ARG;
  asn_enc_rval_t sized = der_encode(type, (void *)value, NULL, NULL);
  if (sized.encoded < 0)
    return CERT_BAD_ARG;
  uint8_t *buffer = malloc(sized.encoded ? (size_t)sized.encoded : 1);
  if (!buffer)
    return CERT_NO_MEMORY;
  uint8_t *cursor = buffer;
  asn_enc_rval_t written = der_encode(type, (void *)value, der_collect, &cursor);
  if (written.encoded != sized.encoded) {
    free(buffer);
    return CERT_BAD_ARG;
  }
  *out = buffer;
  *out_len = (size_t)written.encoded;
  return 0;
}

/* BER-decodes into *out (a new record when it holds NULL); on failure a new record is released. */
static uint32_t decode_into(asn_TYPE_descriptor_t *type, const uint8_t *der, size_t len, void **out)
{
  int fresh = (*out == NULL);
  asn_dec_rval_t rv = ber_decode((asn_codec_ctx_t *)&decode_limits, type, out, der, len);
  if (rv.code != RC_OK) {
    if (fresh) {
      ASN_STRUCT_FREE(*type, *out);
      *out = NULL;
    } else {
      ASN_STRUCT_FREE_CONTENTS_ONLY(*type, *out);
    }
    return CERT_DECODE;
  }
  return 0;
}

uint32_t copy_type(asn_TYPE_descriptor_t *type, const void *value, void **out)
{
  if (!type || !value || !out)
    return CERT_BAD_ARG;
  uint8_t *der = NULL;
  size_t len = 0;
  uint32_t rc = asn_to_der(type, value, &der, &len);
  if (rc == 0)
    rc = decode_into(type, der, len, out);
  free(der);
  return rc;
}

int equals_type(asn_TYPE_descriptor_t *type, const void *a, const void *b)
{
  uint8_t *der_a = NULL, *der_b = NULL;
  size_t len_a = 0, len_b = 0;
  int equal = asn_to_der(type, a, &der_a, &len_a) == 0 && asn_to_der(type, b, &der_b, &len_b) == 0 &&
              len_a == len_b && memcmp(der_a, der_b, len_a) == 0;
  free(der_a);
  free(der_b);
  return equal;
}

/* Arcs are read as unsigned long: the runtime's path for narrower cells can run past a cell when a
 * first subidentifier is not minimally encoded. */
uint32_t get_oid_arcs(const OBJECT_IDENTIFIER_t *oid, uint32_t **arcs, uint32_t *count)
{
  if (!oid || !arcs || !count)
    return CERT_BAD_ARG;
  unsigned long first = 0; /* the runtime counts every arc whatever room it is given */
  int sized = OBJECT_IDENTIFIER_get_arcs(oid, &first, sizeof(unsigned long), 1);
  if (sized < 0)
    return CERT_CONVERT;
  uint32_t slots = sized < 2 ? 1 : (uint32_t)sized;
  unsigned long *wide = calloc(slots, sizeof(unsigned long));
  uint32_t *list = calloc(slots, sizeof(uint32_t));
  if (!wide || !list) {
    free(wide);
    free(list);
    return CERT_NO_MEMORY;
  }
  uint32_t rc = 0;
  if (sized >= 2 && OBJECT_IDENTIFIER_get_arcs(oid, wide, sizeof(unsigned long), slots) != sized)
    rc = CERT_CONVERT;
  else if (sized < 2)
    wide[0] = first;
  for (uint32_t i = 0; rc == 0 && i < slots; i++) {
    if (wide[i] > UINT32_MAX)
      rc = CERT_CONVERT;
    list[i] = (uint32_t)wide[i];
  }
  free(wide);
  if (rc) {
    free(list);
    return rc;
  }
  *arcs = list;
  *count = slots;
  return 0;
}

/* Compares the first n arcs; exact asks for exactly n arcs. */
static int oid_matches(const OBJECT_IDENTIFIER_t *oid, const uint32_t *arcs, uint32_t n, int exact)
{
  uint32_t *have = NULL;
  uint32_t count = 0;
  if (!oid || !arcs || get_oid_arcs(oid, &have, &count) != 0)
    return 0;
  int match = exact ? count == n : count >= n;
  for (uint32_t i = 0; match && i < n; i++)
    match = have[i] == arcs[i];
  free(have);
  return match;
}

int check_oid_parent(const OBJECT_IDENTIFIER_t *oid, const uint32_t *arcs, uint32_t n)
{
  return oid_matches(oid, arcs, n, 0);
}

int check_oid_equal(const OBJECT_IDENTIFIER_t *oid, const uint32_t *arcs, uint32_t n)
{
  return oid_matches(oid, arcs, n, 1);
}

uint32_t sign_bytes_to_bitstr(void)
{
  return 0xFFFFFFFFu;
}

uint32_t octstring_to_type(const OCTET_STRING_t *octets, asn_TYPE_descriptor_t *type, void **out)
{
  if (!octets || !type || !out || !octets->buf)
    return CERT_BAD_ARG;
  return decode_into(type, octets->buf, (size_t)octets->size, out);
}

/* Allocates *out of the given size when it holds NULL; reports whether it did. */
static uint32_t take_output(void **out, size_t size, int *fresh)
{
  *fresh = 0;
  if (*out)
    return 0;
  *out = calloc(1, size);
  if (!*out)
    return CERT_NO_MEMORY;
  *fresh = 1;
  return 0;
}

static uint32_t drop_fresh(void **out, int fresh, uint32_t rc)
{
  if (fresh) {
    free(*out);
    *out = NULL;
  }
  return rc;
}

uint32_t create_oid(const uint32_t *arcs, uint32_t n, OBJECT_IDENTIFIER_t **out)
{
  if (!arcs || !n || !out)
    return CERT_BAD_ARG;
  int fresh;
  uint32_t rc = take_output((void **)out, sizeof(OBJECT_IDENTIFIER_t), &fresh);
  if (rc)
    return rc;
  if (OBJECT_IDENTIFIER_set_arcs(*out, arcs, sizeof(uint32_t), n) != 0)
    return drop_fresh((void **)out, fresh, CERT_BAD_ARG);
  return 0;
}

uint32_t create_aid_by_oid(const uint32_t *arcs, uint32_t n, AlgorithmIdentifier_t **out)
{
  if (!arcs || !n || !out)
    return CERT_BAD_ARG;
  int fresh;
  uint32_t rc = take_output((void **)out, sizeof(AlgorithmIdentifier_t), &fresh);
  if (rc)
    return rc;
  if (OBJECT_IDENTIFIER_set_arcs(&(*out)->algorithm, arcs, sizeof(uint32_t), n) != 0)
    return drop_fresh((void **)out, fresh, CERT_BAD_ARG);
  return 0;
}

/* A primitive string-like value (OCTET STRING, BIT STRING, INTEGER share the buffer layout) holding
 * bytes; allocated when *out holds NULL. */
static uint32_t create_bytes(const uint8_t *bytes, size_t len, int allow_empty, size_t size, OCTET_STRING_t **out)
{
  if (!bytes || !out || len > INT32_MAX || (!len && !allow_empty))
    return CERT_BAD_ARG;
  int fresh;
  uint32_t rc = take_output((void **)out, size, &fresh);
  if (rc)
    return rc;
  if (OCTET_STRING_fromBuf(*out, (const char *)bytes, (int)len) != 0)
    return drop_fresh((void **)out, fresh, CERT_NO_MEMORY);
  return 0;
}

uint32_t create_octstring(const uint8_t *bytes, size_t len, OCTET_STRING_t **out)
{
  return create_bytes(bytes, len, 1, sizeof(OCTET_STRING_t), out);
}

uint32_t create_bitstring(const uint8_t *bytes, size_t len, BIT_STRING_t **out)
{
  uint32_t rc = create_bytes(bytes, len, 1, sizeof(BIT_STRING_t), (OCTET_STRING_t **)out);
  if (rc == 0)
    (*out)->bits_unused = 0;
  return rc;
}

uint32_t create_integer(const uint8_t *bytes, size_t len, INTEGER_t **out)
{
  return create_bytes(bytes, len, 0, sizeof(INTEGER_t), (OCTET_STRING_t **)out);
}

uint32_t create_integer_by_long(long value, INTEGER_t **out)
{
  if (!out)
    return CERT_BAD_ARG;
  int fresh;
  uint32_t rc = take_output((void **)out, sizeof(INTEGER_t), &fresh);
  if (rc)
    return rc;
  if (asn_long2INTEGER(*out, value) != 0)
    return drop_fresh((void **)out, fresh, CERT_NO_MEMORY);
  return 0;
}

uint32_t create_any(asn_TYPE_descriptor_t *type, const void *value, ANY_t **out)
{
  if (!type || !value || !out)
    return CERT_BAD_ARG;
  int fresh;
  uint32_t rc = take_output((void **)out, sizeof(ANY_t), &fresh);
  if (rc)
    return rc;
  if (ANY_fromType(*out, type, (void *)value) != 0)
    return drop_fresh((void **)out, fresh, CERT_CONVERT);
  return 0;
}

uint32_t create_aid(const OBJECT_IDENTIFIER_t *oid, asn_TYPE_descriptor_t *param_type, const void *param_value,
                    AlgorithmIdentifier_t **out)
{
  if (!oid || !out)
    return CERT_BAD_ARG;
  int fresh;
  uint32_t rc = take_output((void **)out, sizeof(AlgorithmIdentifier_t), &fresh);
  if (rc)
    return rc;
  OBJECT_IDENTIFIER_t *algorithm = &(*out)->algorithm;
  rc = copy_type(&asn_DEF_OBJECT_IDENTIFIER, oid, (void **)&algorithm);
  if (rc == 0 && param_type && param_value)
    rc = create_any(param_type, param_value, &(*out)->parameters);
  if (rc) {
    ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_AlgorithmIdentifier, *out);
    memset(*out, 0, sizeof(**out));
    return drop_fresh((void **)out, fresh, rc);
  }
  return 0;
}

/* A BIT STRING with no unused bits holding the DER of value. */
static uint32_t bitstring_of_der(asn_TYPE_descriptor_t *type, const void *value, BIT_STRING_t **out)
{
  if (!value || !out)
    return CERT_BAD_ARG;
  uint8_t *der = NULL;
  size_t len = 0;
  uint32_t rc = asn_to_der(type, value, &der, &len);
  if (rc == 0)
    rc = create_bitstring(der, len, out);
  free(der);
  return rc;
}

uint32_t create_bitstring_from_octstring(const OCTET_STRING_t *octets, BIT_STRING_t **out)
{
  return bitstring_of_der(&asn_DEF_OCTET_STRING, octets, out);
}

uint32_t create_bitstring_from_integer(const INTEGER_t *integer, BIT_STRING_t **out)
{
  return bitstring_of_der(&asn_DEF_INTEGER, integer, out);
}

/* Halves of len/2 bytes in a new buffer, second half first. */
static uint8_t *swap_halves(const uint8_t *bytes, size_t len)
{
  uint8_t *out = malloc(len ? len : 1);
  if (!out)
    return NULL;
  size_t half = len / 2;
  memcpy(out, bytes + half, half);
  memcpy(out + half, bytes, half);
  return out;
}

uint32_t sign_bitstr_to_bytes(const BIT_STRING_t *bits, const OBJECT_IDENTIFIER_t *algorithm, uint8_t **out,
                              size_t *out_len)
{
  if (!bits || !algorithm || !out || !out_len)
    return CERT_BAD_ARG;
  *out = NULL;
  *out_len = 0;
  static const uint32_t tc26_sign[] = {1, 2, 643, 7, 1, 1, 3};
  static const uint32_t gost2001_sign[] = {1, 2, 643, 2, 2, 3};
  if (!check_oid_parent(algorithm, tc26_sign, 7) && !check_oid_equal(algorithm, gost2001_sign, 6))
    return CERT_UNSUPPORTED;
  size_t len = bits->buf ? (size_t)bits->size / 2 * 2 : 0;
  uint8_t *swapped = swap_halves(bits->buf, len);
  if (!swapped)
    return CERT_NO_MEMORY;
  *out = swapped;
  *out_len = len;
  return 0;
}

uint32_t convert_pub_key_bitstr_to_bytes(const BIT_STRING_t *bits, uint8_t **out, size_t *out_len)
{
  if (!bits || !bits->buf || !out || !out_len)
    return CERT_BAD_ARG;
  OCTET_STRING_t *key = NULL;
  if (decode_into(&asn_DEF_OCTET_STRING, bits->buf, (size_t)bits->size, (void **)&key) != 0)
    return CERT_DECODE;
  size_t half = (size_t)key->size / 2;
  uint8_t *bytes = malloc(half ? 2 * half : 1);
  if (!bytes) {
    ASN_STRUCT_FREE(asn_DEF_OCTET_STRING, key);
    return CERT_NO_MEMORY;
  }
  /* The certificate holds X and Y little-endian; the crypto library reads them big-endian. */
  for (size_t i = 0; i < half; i++) {
    bytes[i] = key->buf[half - 1 - i];
    bytes[half + i] = key->buf[2 * half - 1 - i];
  }
  ASN_STRUCT_FREE(asn_DEF_OCTET_STRING, key);
  *out = bytes;
  *out_len = 2 * half;
  return 0;
}

uint32_t init_attr(Attribute_t **out, const uint32_t *arcs, uint32_t n, asn_TYPE_descriptor_t *type,
                   const void *value)
{
  if (!out || !arcs || !n || !type || !value)
    return CERT_BAD_ARG;
  Attribute_t *attr = calloc(1, sizeof(*attr));
  if (!attr)
    return CERT_NO_MEMORY;
  ANY_t *any = NULL;
  uint32_t rc = 0;
  if (OBJECT_IDENTIFIER_set_arcs(&attr->type, arcs, sizeof(uint32_t), n) != 0)
    rc = CERT_BAD_ARG;
  else if (create_any(type, value, &any) != 0)
    rc = CERT_CONVERT;
  else if (ASN_SET_ADD(&attr->values.list, any) != 0)
    rc = CERT_NO_MEMORY;
  if (rc) {
    if (any && (attr->values.list.count == 0 || attr->values.list.array[0] != any))
      ASN_STRUCT_FREE(asn_DEF_ANY, any);
    ASN_STRUCT_FREE(asn_DEF_Attribute, attr);
    return rc;
  }
  *out = attr;
  return 0;
}

uint32_t get_attr_by_oid(const Attributes_t *attributes, const OBJECT_IDENTIFIER_t *oid, Attribute_t **out)
{
  if (!attributes || !oid || !out)
    return CERT_BAD_ARG;
  *out = NULL;
  uint32_t *arcs = NULL;
  uint32_t count = 0;
  if (get_oid_arcs(oid, &arcs, &count) != 0)
    return CERT_BAD_ARG;
  uint32_t rc = CERT_NO_ATTRIBUTE;
  for (int i = 0; i < attributes->list.count; i++) {
    const Attribute_t *attr = attributes->list.array[i];
    if (attr && check_oid_equal(&attr->type, arcs, count)) {
      if (copy_type(&asn_DEF_Attribute, attr, (void **)out) == 0)
        rc = 0;
      break;
    }
  }
  free(arcs);
  return rc;
}
