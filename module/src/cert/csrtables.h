/* The text vocabulary of certification requests: subject attribute names, request attributes,
 * extension names, key-usage names and the public-key parameter sets by the key's parameter number. */
#ifndef DIDAVO_CERT_CSRTABLES_H
#define DIDAVO_CERT_CSRTABLES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum csr_value_type {
  CSR_UTF8STRING,
  CSR_PRINTABLESTRING,
  CSR_IA5STRING,
  CSR_NUMERICSTRING,
  CSR_ANY,
  CSR_EXTENSION_VALUE /* the extension's own ASN.1 type */
};

typedef struct csr_name_row {
  const char *name;
  int type;
  const uint32_t *arcs;
  uint32_t arc_count;
} csr_name_row;

typedef struct csr_usage_row {
  const char *name;
  uint32_t mask;
} csr_usage_row;

typedef struct csr_param_row {
  uint32_t number;
  const uint8_t *der;
  size_t der_len;
} csr_param_row;

#define SUPPORTED_NAMES_COUNT 53
#define SUPPORTED_ATTRIBUTES_COUNT 1
#define SUPPORTED_EXTENSIONS_COUNT 33
#define KEY_USAGES_COUNT 9

extern const csr_name_row SUPPORTED_NAMES[SUPPORTED_NAMES_COUNT];
extern const csr_name_row SUPPORTED_ATTRIBUTES[SUPPORTED_ATTRIBUTES_COUNT];
extern const csr_name_row SUPPORTED_EXTENSIONS[SUPPORTED_EXTENSIONS_COUNT];
extern const csr_usage_row key_usages[KEY_USAGES_COUNT];

extern const uint8_t PRM_CPRO_A[9], PRM_CPRO_B[9], PRM_CPRO_C[9];
extern const uint8_t PRM_256_A[11], PRM_512_A[11], PRM_512_B[11], PRM_512_C[11];

/* The first row whose name equals name exactly, or NULL. */
const csr_name_row *csr_find_row(const csr_name_row *table, size_t count, const char *name);
/* The DER OID of the public-key parameter set of a key's parameter number, or NULL when refused. */
const uint8_t *csr_param_set(uint32_t number, size_t *len);

#ifdef __cplusplus
}
#endif

#endif
