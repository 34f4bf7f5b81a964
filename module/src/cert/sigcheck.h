/* GOST R 34.10 signatures of certificates and revocation lists under an issuer's public key. */
#ifndef DIDAVO_CERT_SIGCHECK_H
#define DIDAVO_CERT_SIGCHECK_H

#include "module/src/cert/cert.h"

/* Verifies signature (s || r as the BIT STRING carries it) of the DER of signed (re-encoded from the
 * record) with the algorithm named by sig_alg, under the key and parameters of issuer_key. */
uint32_t sigcheck_verify(asn_TYPE_descriptor_t *signed_type, const void *signed_value,
                         const OBJECT_IDENTIFIER_t *sig_alg, const BIT_STRING_t *signature,
                         const SubjectPublicKeyInfo_t *issuer_key);

#endif
