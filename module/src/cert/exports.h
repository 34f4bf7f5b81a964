/* The module's functions beyond the PKCS#11 function list: certificate chain verification over
 * certificate objects of a session, at once or in steps, and certification requests signed by a token
 * key. */
#ifndef DIDAVO_CERT_EXPORTS_H
#define DIDAVO_CERT_EXPORTS_H

#include "module/src/p11.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results beyond the CK_RV values of the PKCS#11 layer. */
#define ZUVOVI_CERT_UNDECODABLE 0xA3A00002UL
#define ZUVOVI_CERT_VALIDITY 0xA3A00003UL
#define ZUVOVI_CERT_SIGNATURE 0xA3A00004UL
#define ZUVOVI_CRL_INVALID 0xA3A00005UL
#define ZUVOVI_CERT_REVOKED 0xA3A00006UL
#define ZUVOVI_CERT_NO_ISSUER 0xA3A00007UL

CK_RV ZuvoviPKCS11_VerifyCertificate(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE *chain, CK_ULONG chain_count,
                                     CK_OBJECT_HANDLE *trusted, CK_ULONG trusted_count, CK_BYTE_PTR *crls,
                                     CK_ULONG *crl_lens, CK_ULONG crl_count, CK_ULONG *fail_index);

/* The same verification as a job: Begin reads the certificate objects under the session and copies
 * them and the lists (its results and index as above for what it reads); each Step then does at most
 * units units of the work (a certificate decoded, a list checked, a link of the chain) and sets *done
 * once the result is known, which it then returns with the index as above. Until then a Step answers
 * CKR_OK. The job needs no session: the caller may close it, and do other work between two Steps. End
 * frees the job, done or not. */
CK_RV ZuvoviPKCS11_VerifyCertificateBegin(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE *chain, CK_ULONG chain_count,
                                          CK_OBJECT_HANDLE *trusted, CK_ULONG trusted_count, CK_BYTE_PTR *crls,
                                          CK_ULONG *crl_lens, CK_ULONG crl_count, void **job, CK_ULONG *fail_index);
CK_RV ZuvoviPKCS11_VerifyCertificateStep(void *job, CK_ULONG units, CK_BBOOL *done, CK_ULONG *fail_index);
void ZuvoviPKCS11_VerifyCertificateEnd(void *job);

CK_RV ZuvoviPKCS11_CreateCSR(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, char **subject,
                             CK_ULONG subject_count, char **attributes, CK_ULONG attribute_count,
                             char **extensions, CK_ULONG extension_count, CK_BYTE_PTR out, CK_ULONG *out_len);

#ifdef __cplusplus
}
#endif

#endif
