/* Parts of a certification request built from text pairs (name, value, name, value, ...): the
 * subject Name, the request attributes and the requested extensions. Results: 0, CERT_NO_MEMORY, or
 * another code for a pair that cannot be turned into ASN.1. */
#ifndef DIDAVO_CERT_CSRBUILD_H
#define DIDAVO_CERT_CSRBUILD_H

#include <stddef.h>

#include "module/src/cert/cert.h"

#ifdef __cplusplus
extern "C" {
#endif

/* *out is NULL when every name is empty. */
uint32_t csr_build_subject(char *const *pairs, size_t count, Name_t **out);
/* *out is NULL when no attribute was built. */
uint32_t csr_build_attributes(char *const *pairs, size_t count, Attributes_t **out);
/* *out is NULL when no extension was built. */
uint32_t csr_build_extensions(char *const *pairs, size_t count, Extensions_t **out);

#ifdef __cplusplus
}
#endif

#endif
