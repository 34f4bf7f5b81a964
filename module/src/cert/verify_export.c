/* Certificate chain verification over certificate objects of a session, with revocation lists given
 * as DER: at once, or as a job in steps between which the caller may do other work. A job holds copies
 * of what it verifies and no session: the session may be closed while it runs. */
#include <stdlib.h>
#include <string.h>

/* The asn1c headers first: the module's RC_OK macro would break their result enumeration. */
#include "module/src/cert/cert.h"
#include "module/src/cert/chainwork.h"
#include "module/src/cert/exports.h"
#include "module/src/frame.h"
#include "module/src/objects.h"
#include "module/src/sessions.h"
#include "module/src/slots.h"

/* Copies a certificate object's CKA_VALUE into the work through the growing buffer. */
static CK_RV copy_certificate(session *s, CK_OBJECT_HANDLE handle, uint8_t **buffer, CK_ULONG *size,
                              CK_RV (*set)(chain_work *, CK_ULONG, const uint8_t *, size_t), chain_work *w,
                              CK_ULONG i)
{
  obj *o = NULL;
  CK_RV rv = err2ret((int32_t)object_get(s, handle, &o), 0);
  if (rv != CKR_OK)
    return rv;
  CK_ULONG cls = 0;
  if (obj_get_ulong(o, ATTR_CLASS, &cls) != 0 || cls != CKO_CERTIFICATE)
    return CKR_OBJECT_HANDLE_INVALID;
  CK_ULONG len = 0;
  rv = err2ret((int32_t)int_attr_get_value(o, ATTR_VALUE, NULL, &len), 0);
  if (rv != CKR_OK)
    return rv;
  if (len > *size) {
    uint8_t *grown = realloc(*buffer, len);
    if (!grown)
      return CKR_HOST_MEMORY;
    *buffer = grown;
    *size = len;
  }
  rv = err2ret((int32_t)int_attr_get_value(o, ATTR_VALUE, *buffer, &len), 0);
  return rv != CKR_OK ? rv : set(w, i, *buffer, len);
}

/* The work over copies of the session's certificate objects and the lists; on failure *fail_index names
 * the chain certificate that could not be read (CHAIN_INDEX_NONE for others). Runs under the session's
 * slot lock. */
static CK_RV start_work(session *s, const CK_OBJECT_HANDLE *chain, CK_ULONG chain_count,
                        const CK_OBJECT_HANDLE *trusted, CK_ULONG trusted_count, CK_BYTE_PTR *crls,
                        const CK_ULONG *crl_lens, CK_ULONG crl_count, chain_work **out, CK_ULONG *fail_index)
{
  *fail_index = CHAIN_INDEX_NONE;
  chain_work *w = chain_work_new(chain_count, trusted_count, crl_count);
  if (!w)
    return CKR_HOST_MEMORY;
  uint8_t *buffer = NULL;
  CK_ULONG size = 0;
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; rv == CKR_OK && i < chain_count; i++) {
    rv = copy_certificate(s, chain[i], &buffer, &size, chain_work_set_chain, w, i);
    if (rv != CKR_OK)
      *fail_index = i;
  }
  for (CK_ULONG i = 0; rv == CKR_OK && i < trusted_count; i++)
    rv = copy_certificate(s, trusted[i], &buffer, &size, chain_work_set_trusted, w, i);
  for (CK_ULONG i = 0; rv == CKR_OK && i < crl_count; i++)
    rv = chain_work_set_crl(w, i, crls[i], crls[i] ? crl_lens[i] : 0);
  free(buffer);
  if (rv != CKR_OK) {
    chain_work_free(w);
    return rv;
  }
  *out = w;
  return CKR_OK;
}

/* The work, or a failure; *entered tells whether the session was reached (before that no index is told). */
static CK_RV begin(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE *chain, CK_ULONG chain_count,
                   CK_OBJECT_HANDLE *trusted, CK_ULONG trusted_count, CK_BYTE_PTR *crls, CK_ULONG *crl_lens,
                   CK_ULONG crl_count, chain_work **out, CK_ULONG *fail_index, int *entered)
{
  *fail_index = CHAIN_INDEX_NONE;
  *entered = 0;
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (!chain || !chain_count || !trusted || !trusted_count || (crl_count && (!crls || !crl_lens)))
    return CKR_ARGUMENTS_BAD;
  session *s = NULL;
  slot_rec *slot = NULL;
  rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  *entered = 1;
  rv = start_work(s, chain, chain_count, trusted, trusted_count, crls, crl_lens, crl_count, out, fail_index);
  return slot_unlock_result(slot->id, rv);
}

DIDAVO_EXPORT CK_RV ZuvoviPKCS11_VerifyCertificate(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE *chain,
                                                   CK_ULONG chain_count, CK_OBJECT_HANDLE *trusted,
                                                   CK_ULONG trusted_count, CK_BYTE_PTR *crls, CK_ULONG *crl_lens,
                                                   CK_ULONG crl_count, CK_ULONG *fail_index)
{
  chain_work *w = NULL;
  CK_ULONG index = CHAIN_INDEX_NONE;
  int entered = 0;
  CK_RV rv =
      begin(hSession, chain, chain_count, trusted, trusted_count, crls, crl_lens, crl_count, &w, &index, &entered);
  if (rv == CKR_OK) {
    CK_BBOOL done = CK_FALSE;
    rv = chain_work_step(w, (CK_ULONG)-1, &done, &index);
    chain_work_free(w);
  }
  if (fail_index && entered)
    *fail_index = rv == CKR_OK ? 0 : index;
  return rv;
}

DIDAVO_EXPORT CK_RV ZuvoviPKCS11_VerifyCertificateBegin(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE *chain,
                                                        CK_ULONG chain_count, CK_OBJECT_HANDLE *trusted,
                                                        CK_ULONG trusted_count, CK_BYTE_PTR *crls,
                                                        CK_ULONG *crl_lens, CK_ULONG crl_count, void **job,
                                                        CK_ULONG *fail_index)
{
  if (!job)
    return CKR_ARGUMENTS_BAD;
  *job = NULL;
  chain_work *w = NULL;
  CK_ULONG index = CHAIN_INDEX_NONE;
  int entered = 0;
  CK_RV rv =
      begin(hSession, chain, chain_count, trusted, trusted_count, crls, crl_lens, crl_count, &w, &index, &entered);
  if (rv == CKR_OK)
    *job = w;
  if (fail_index && entered)
    *fail_index = rv == CKR_OK ? 0 : index;
  return rv;
}

DIDAVO_EXPORT CK_RV ZuvoviPKCS11_VerifyCertificateStep(void *job, CK_ULONG units, CK_BBOOL *done,
                                                       CK_ULONG *fail_index)
{
  if (!job || !done)
    return CKR_ARGUMENTS_BAD;
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  CK_ULONG index = 0;
  rv = chain_work_step((chain_work *)job, units, done, &index);
  if (fail_index)
    *fail_index = *done && rv != CKR_OK ? index : 0;
  return rv;
}

DIDAVO_EXPORT void ZuvoviPKCS11_VerifyCertificateEnd(void *job)
{
  chain_work_free((chain_work *)job);
}
