/* Generators of single X.509 extensions (OID, critical flag, DER value) and extension lists. Each
 * generator stores a new Extension in *out (the caller releases it, or hands it to a list); on a
 * failure after allocation *out is set NULL. Only the low byte of critical counts. */
#ifndef DIDAVO_CERT_EXTGEN_H
#define DIDAVO_CERT_EXTGEN_H

#include "module/src/cert/cert.h"
#include "BasicConstraints.h"
#include "Validity.h"

#ifdef __cplusplus
extern "C" {
#endif

uint32_t egenerate_key_usage(Extension_t **out, uint32_t critical, uint32_t mask);
uint32_t egenerate_ext_key_usage(Extension_t **out, uint32_t critical, const char *const *oids, uint32_t count);
uint32_t egenerate_cert_policies(Extension_t **out, uint32_t critical, const char *const *oids, uint32_t count);
uint32_t egenerate_basic_constraints(Extension_t **out, uint32_t critical, const BasicConstraints_t *reference,
                                     uint8_t ca, int path_len);
uint32_t egenerate_crl_distr_points(Extension_t **out, uint32_t critical, const char *const *uris, uint32_t count);
uint32_t egenerate_freshest_crl(Extension_t **out, uint32_t critical, const char *const *uris, uint32_t count);
/* methods: dotted OIDs of the access methods (for example 1.3.6.1.5.5.7.48.2). */
uint32_t egenerate_auth_info_access(Extension_t **out, uint32_t critical, const char *const *methods,
                                    const char *const *uris, uint32_t count);
uint32_t egenerate_subj_info_access(Extension_t **out, uint32_t critical, const char *const *methods,
                                    const char *const *uris, uint32_t count);
/* statements: dotted OIDs of the statement ids; the statements carry no statementInfo. */
uint32_t egenerate_qc_statements(Extension_t **out, uint32_t critical, const char *const *statements,
                                 const void *unused, uint32_t count);
/* kinds: 2 rfc822Name, 3 dNSName. */
uint32_t egenerate_subj_alt_name_directly(Extension_t **out, uint32_t critical, const uint32_t *kinds,
                                          const char *const *texts, uint32_t count);
uint32_t egenerate_subj_dir_attr_directly(Extension_t **out, uint32_t critical, const char *text);
uint32_t egenerate_private_key_usage(Extension_t **out, uint32_t critical, const Validity_t *validity,
                                     const time_t *start, const time_t *end);
uint32_t egenerate_invalidity_date(Extension_t **out, uint32_t critical, const GeneralizedTime_t *value);
uint32_t egenerate_crl_reason(Extension_t **out, uint32_t critical, const uint8_t *content, size_t len);
/* A negative len reads bytes as NUL-terminated text. */
uint32_t egenerate_nonce(Extension_t **out, uint32_t critical, const uint8_t *bytes, long len);

uint32_t exts_alloc(Extensions_t **list);
uint32_t egenerate_add_to_list(Extensions_t *list, Extension_t *ext);
uint32_t egenerate_direct(Extension_t **ext, const void *unused1, const void *unused2, const uint8_t *bytes,
                          size_t len);

/* Sets oid from dotted text with the runtime's parser; the whole text must be read. Returns the
 * parser's code (0xFFFFFFFF) for text it refuses. */
uint32_t oid_from_text(const char *text, OBJECT_IDENTIFIER_t *oid);

#ifdef __cplusplus
}
#endif

#endif
