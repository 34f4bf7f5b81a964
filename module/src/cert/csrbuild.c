/* Subject, attributes and extensions of a certification request from their text pairs. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "module/src/cert/csrbuild.h"
#include "module/src/cert/csrtables.h"
#include "module/src/cert/extgen.h"
#include "module/src/cert/oids.h"
#include "BIT_STRING.h"
#include "IA5String.h"
#include "NumericString.h"
#include "PrintableString.h"
#include "RDNSequence.h"
#include "RelativeDistinguishedName.h"
#include "UTF8String.h"

/* The DER of a string type holding text, as an ANY value. */
static uint32_t string_any(asn_TYPE_descriptor_t *type, const char *text, ANY_t *out)
{
  OCTET_STRING_t value;
  memset(&value, 0, sizeof(value));
  if (OCTET_STRING_fromBuf(&value, text, -1) != 0)
    return CERT_NO_MEMORY;
  uint32_t rc = ANY_fromType(out, type, &value) == 0 ? 0 : CERT_CONVERT;
  ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_OCTET_STRING, &value);
  return rc;
}

static asn_TYPE_descriptor_t *string_type(int type)
{
  switch (type) {
  case CSR_PRINTABLESTRING: return &asn_DEF_PrintableString;
  case CSR_IA5STRING: return &asn_DEF_IA5String;
  case CSR_NUMERICSTRING: return &asn_DEF_NumericString;
  default: return &asn_DEF_UTF8String;
  }
}

/* The OID of a name: a table row, else dotted text when it begins with a digit. */
static uint32_t name_oid(const csr_name_row *table, size_t rows, const char *name, OBJECT_IDENTIFIER_t *oid,
                         int *type)
{
  const csr_name_row *row = table ? csr_find_row(table, rows, name) : NULL;
  if (row) {
    *type = row->type;
    return OBJECT_IDENTIFIER_set_arcs(oid, row->arcs, sizeof(uint32_t), row->arc_count) == 0 ? 0 : CERT_NO_MEMORY;
  }
  if (!isdigit((unsigned char)name[0]))
    return CERT_BAD_ARG;
  *type = CSR_UTF8STRING;
  return oid_from_text(name, oid);
}

static uint32_t add_rdn(RDNSequence_t *sequence, const char *name, const char *value)
{
  AttributeTypeAndValue_t *atv = calloc(1, sizeof(*atv));
  RelativeDistinguishedName_t *rdn = calloc(1, sizeof(*rdn));
  uint32_t rc = atv && rdn ? 0 : CERT_NO_MEMORY;
  int type = CSR_UTF8STRING;
  if (rc == 0)
    rc = name_oid(SUPPORTED_NAMES, SUPPORTED_NAMES_COUNT, name, &atv->type, &type);
  if (rc == 0)
    rc = string_any(string_type(type), value, &atv->value);
  if (rc == 0 && ASN_SET_ADD(&rdn->list, atv) != 0)
    rc = CERT_NO_MEMORY;
  if (rc) {
    ASN_STRUCT_FREE(asn_DEF_AttributeTypeAndValue, atv);
    ASN_STRUCT_FREE(asn_DEF_RelativeDistinguishedName, rdn);
    return rc;
  }
  if (ASN_SEQUENCE_ADD(&sequence->list, rdn) != 0) {
    ASN_STRUCT_FREE(asn_DEF_RelativeDistinguishedName, rdn);
    return CERT_NO_MEMORY;
  }
  return 0;
}

uint32_t csr_build_subject(char *const *pairs, size_t count, Name_t **out)
{
  *out = NULL;
  Name_t *name = calloc(1, sizeof(*name));
  if (!name)
    return CERT_NO_MEMORY;
  name->present = Name_PR_rdnSequence;
  uint32_t rc = 0;
  for (size_t i = 0; rc == 0 && i + 1 < count; i += 2)
    if (pairs[i][0] != '\0')
      rc = add_rdn(&name->choice.rdnSequence, pairs[i], pairs[i + 1]);
  if (rc || name->choice.rdnSequence.list.count == 0) {
    ASN_STRUCT_FREE(asn_DEF_Name, name);
    return rc;
  }
  *out = name;
  return 0;
}

static uint32_t add_attribute(Attributes_t *set, const char *name, const char *value)
{
  Attribute_t *attr = calloc(1, sizeof(*attr));
  ANY_t *any = calloc(1, sizeof(*any));
  uint32_t rc = attr && any ? 0 : CERT_NO_MEMORY;
  int type;
  if (rc == 0)
    rc = name_oid(NULL, 0, name, &attr->type, &type);
  if (rc == 0)
    rc = string_any(&asn_DEF_UTF8String, value, any);
  if (rc == 0 && ASN_SET_ADD(&attr->values.list, any) == 0)
    any = NULL;
  else if (rc == 0)
    rc = CERT_NO_MEMORY;
  ASN_STRUCT_FREE(asn_DEF_ANY, any);
  if (rc == 0 && ASN_SET_ADD(&set->list, attr) == 0)
    return 0;
  ASN_STRUCT_FREE(asn_DEF_Attribute, attr);
  return rc ? rc : CERT_NO_MEMORY;
}

uint32_t csr_build_attributes(char *const *pairs, size_t count, Attributes_t **out)
{
  *out = NULL;
  Attributes_t *set = calloc(1, sizeof(*set));
  if (!set)
    return CERT_NO_MEMORY;
  uint32_t rc = 0;
  for (size_t i = 0; rc == 0 && i + 1 < count; i += 2)
    if (pairs[i][0] != '\0')
      rc = add_attribute(set, pairs[i], pairs[i + 1]);
  if (rc || set->list.count == 0) {
    ASN_STRUCT_FREE(asn_DEF_Attributes, set);
    return rc;
  }
  *out = set;
  return 0;
}

/* The tokens of an extension value: split at ",", empty tokens dropped, "critical" taken out. */
typedef struct ext_tokens {
  char *copy;
  char **items;
  uint32_t count;
  int critical;
} ext_tokens;

static uint32_t split_tokens(const char *value, ext_tokens *t)
{
  memset(t, 0, sizeof(*t));
  size_t len = strlen(value);
  t->copy = malloc(len + 1);
  t->items = calloc(len / 2 + 1, sizeof(char *));
  if (!t->copy || !t->items)
    return CERT_NO_MEMORY;
  memcpy(t->copy, value, len + 1);
  char *start = t->copy;
  for (char *p = t->copy;; p++) {
    if (*p != ',' && *p != '\0')
      continue;
    int last = *p == '\0';
    *p = '\0';
    if (strcmp(start, "critical") == 0)
      t->critical = 1;
    else if (*start)
      t->items[t->count++] = start;
    if (last)
      break;
    start = p + 1;
  }
  return 0;
}

static void free_tokens(ext_tokens *t)
{
  free(t->copy);
  free(t->items);
}

/* The DER of the last convertible "TYPE:value" token (general rule); empty when there is none. */
static uint32_t general_value(const ext_tokens *t, uint8_t **der, size_t *der_len)
{
  *der = NULL;
  *der_len = 0;
  for (uint32_t i = 0; i < t->count; i++) {
    char *colon = strchr(t->items[i], ':');
    if (!colon || colon[1] == '\0' || colon[1] == ':')
      continue;
    size_t word_len = (size_t)(colon - t->items[i]);
    const char *word = t->items[i];
    char *value = colon + 1;
    char *end = strchr(value, ':');
    size_t value_len = end ? (size_t)(end - value) : strlen(value);
    char *text = malloc(value_len + 1);
    if (!text)
      return CERT_NO_MEMORY;
    memcpy(text, value, value_len);
    text[value_len] = '\0';
    uint8_t *bytes = NULL;
    size_t len = 0;
    uint32_t rc = 0;
    asn_TYPE_descriptor_t *wrap = NULL;
    if (word_len == 3 && strncmp(word, "DER", 3) == 0) {
      rc = str2bin(text, &bytes, &len);
    } else if (word_len == 11 && strncmp(word, "OCTETSTRING", 11) == 0) {
      rc = str2bin(text, &bytes, &len);
      wrap = &asn_DEF_OCTET_STRING;
    } else if (word_len == 9 && strncmp(word, "BITSTRING", 9) == 0) {
      rc = str2bin(text, &bytes, &len);
      wrap = &asn_DEF_BIT_STRING;
    } else if (word_len == 10 && strncmp(word, "UTF8String", 10) == 0) {
      len = value_len;
      bytes = (uint8_t *)text;
      text = NULL;
      wrap = &asn_DEF_UTF8String;
    } else {
      free(text);
      continue;
    }
    free(text);
    if (rc) {
      free(bytes);
      free(*der);
      *der = NULL;
      return CERT_BAD_ARG;
    }
    uint8_t *next = bytes;
    size_t next_len = len;
    if (wrap) {
      BIT_STRING_t holder; /* the widest of the three layouts */
      memset(&holder, 0, sizeof(holder));
      holder.buf = bytes;
      holder.size = (int)len;
      next = NULL;
      rc = asn_to_der(wrap, &holder, &next, &next_len);
      free(bytes);
      if (rc) {
        free(*der);
        *der = NULL;
        return rc;
      }
    }
    free(*der);
    *der = next;
    *der_len = next_len;
  }
  return 0;
}

static uint32_t general_extension(const OBJECT_IDENTIFIER_t *oid, const ext_tokens *t, Extension_t **out)
{
  uint8_t *der = NULL;
  size_t len = 0;
  uint32_t rc = general_value(t, &der, &len);
  Extension_t *ext = NULL;
  if (rc == 0 && !(ext = calloc(1, sizeof(*ext))))
    rc = CERT_NO_MEMORY;
  OBJECT_IDENTIFIER_t *id = ext ? &ext->extnID : NULL;
  if (rc == 0)
    rc = copy_type(&asn_DEF_OBJECT_IDENTIFIER, oid, (void **)&id);
  if (rc == 0 && t->critical) {
    ext->critical = calloc(1, sizeof(BOOLEAN_t));
    if (!ext->critical)
      rc = CERT_NO_MEMORY;
    else
      *ext->critical = 1;
  }
  if (rc == 0 && OCTET_STRING_fromBuf(&ext->extnValue, der ? (const char *)der : "", (int)len) != 0)
    rc = CERT_NO_MEMORY;
  free(der);
  if (rc) {
    ASN_STRUCT_FREE(asn_DEF_Extension, ext);
    return rc;
  }
  *out = ext;
  return 0;
}

static uint32_t build_extension(const char *name, const char *value, Extension_t **out)
{
  OBJECT_IDENTIFIER_t oid;
  memset(&oid, 0, sizeof(oid));
  int type;
  ext_tokens t;
  uint32_t rc = name_oid(SUPPORTED_EXTENSIONS, SUPPORTED_EXTENSIONS_COUNT, name, &oid, &type);
  if (rc == 0)
    rc = split_tokens(value, &t);
  else
    memset(&t, 0, sizeof(t));
  if (rc)
    goto cleanup;
  const char *const *items = (const char *const *)t.items;
  if (check_oid_equal(&oid, KEY_USAGE_EXTENSION, KEY_USAGE_EXTENSION_LEN)) {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < t.count; i++)
      for (size_t k = 0; k < KEY_USAGES_COUNT; k++)
        if (strcmp(t.items[i], key_usages[k].name) == 0)
          mask |= key_usages[k].mask;
    rc = egenerate_key_usage(out, (uint32_t)t.critical, mask);
    goto cleanup;
  }
  if (check_oid_equal(&oid, EXT_KEY_USAGE_EXTENSION, EXT_KEY_USAGE_EXTENSION_LEN) &&
      egenerate_ext_key_usage(out, (uint32_t)t.critical, items, t.count) == 0)
    goto cleanup;
  if (check_oid_equal(&oid, CERTIFICATE_POLICIES_EXTENSION, CERTIFICATE_POLICIES_EXTENSION_LEN) &&
      egenerate_cert_policies(out, (uint32_t)t.critical, items, t.count) == 0)
    goto cleanup;
  rc = general_extension(&oid, &t, out);

cleanup:
  free_tokens(&t);
  ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_OBJECT_IDENTIFIER, &oid);
  return rc;
}

uint32_t csr_build_extensions(char *const *pairs, size_t count, Extensions_t **out)
{
  *out = NULL;
  Extensions_t *list = NULL;
  uint32_t rc = exts_alloc(&list);
  for (size_t i = 0; rc == 0 && i + 1 < count; i += 2) {
    if (pairs[i][0] == '\0')
      continue;
    Extension_t *ext = NULL;
    rc = build_extension(pairs[i], pairs[i + 1], &ext);
    if (rc == 0 && egenerate_add_to_list(list, ext) != 0) {
      ASN_STRUCT_FREE(asn_DEF_Extension, ext);
      rc = CERT_NO_MEMORY;
    }
  }
  if (rc || !list || list->list.count == 0) {
    ASN_STRUCT_FREE(asn_DEF_Extensions, list);
    return rc;
  }
  *out = list;
  return 0;
}
