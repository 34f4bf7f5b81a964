/* Certificate chain verification over certificate objects of a session, with revocation lists given
 * as DER. The walk goes from chain element 0 through issuers found in the chain list (only those that
 * may issue certificates) to an issuer in the trusted list. */
#include <stdlib.h>
#include <string.h>

/* The asn1c headers first: the module's RC_OK macro would break their result enumeration. */
#include "module/src/cert/cert.h"
#include "module/src/cert/exports.h"
#include "module/src/frame.h"
#include "module/src/objects.h"
#include "module/src/sessions.h"
#include "module/src/slots.h"

#define INDEX_NONE ((CK_ULONG)-1)

typedef struct verify_work {
  Certificate_t **chain;
  Certificate_t **trusted;
  CertificateList_t **crls;
  uint8_t *visited; /* per chain position: the walk has been there */
  uint8_t *value;
  CK_ULONG value_size;
} verify_work;

/* Reads a certificate object's CKA_VALUE into the growing buffer and decodes it. */
static CK_RV read_certificate(session *s, verify_work *w, CK_OBJECT_HANDLE handle, Certificate_t **out)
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
  if (len > w->value_size) {
    uint8_t *grown = realloc(w->value, len);
    if (!grown)
      return CKR_HOST_MEMORY;
    w->value = grown;
    w->value_size = len;
  }
  rv = err2ret((int32_t)int_attr_get_value(o, ATTR_VALUE, w->value, &len), 0);
  if (rv != CKR_OK)
    return rv;
  *out = cert_alloc();
  if (!*out)
    return CKR_HOST_MEMORY;
  uint32_t rc = cert_decode(*out, w->value, len);
  return rc ? err2ret((int32_t)rc, ZUVOVI_CERT_UNDECODABLE) : CKR_OK;
}

static CK_RV read_list(session *s, verify_work *w, const CK_OBJECT_HANDLE *handles, CK_ULONG count,
                       Certificate_t **out, CK_ULONG *failed)
{
  for (CK_ULONG i = 0; i < count; i++) {
    CK_RV rv = read_certificate(s, w, handles[i], &out[i]);
    if (rv != CKR_OK) {
      *failed = i;
      return rv;
    }
  }
  return CKR_OK;
}

static int issued_by(const Certificate_t *cert, const Certificate_t *issuer)
{
  return equals_type(&asn_DEF_Name, &cert->tbsCertificate.issuer, &issuer->tbsCertificate.subject);
}

/* A list is refused when the key of its issuer is among the given certificates and none of them
 * verifies its signature; a list whose issuer is not given cannot be checked and stays. */
static CK_RV check_crl_issuer(const CertificateList_t *crl, Certificate_t *const *sets[2], const CK_ULONG counts[2])
{
  int candidates = 0;
  for (int set = 0; set < 2; set++) {
    for (CK_ULONG i = 0; i < counts[set]; i++) {
      const Certificate_t *cert = sets[set][i];
      if (!equals_type(&asn_DEF_Name, &crl->tbsCertList.issuer, &cert->tbsCertificate.subject))
        continue;
      candidates++;
      if (crl_verify(crl, cert) == 0)
        return CKR_OK;
    }
  }
  return candidates ? ZUVOVI_CRL_INVALID : CKR_OK;
}

static CK_RV read_crls(verify_work *w, CK_BYTE_PTR *crls, const CK_ULONG *lens, CK_ULONG count,
                       Certificate_t *const *sets[2], const CK_ULONG counts[2])
{
  for (CK_ULONG i = 0; i < count; i++) {
    if (!crls[i] || !lens[i])
      continue;
    w->crls[i] = crl_alloc();
    if (!w->crls[i])
      return CKR_HOST_MEMORY;
    uint32_t rc = crl_decode(w->crls[i], crls[i], lens[i]);
    if (rc)
      return err2ret((int32_t)rc, ZUVOVI_CRL_INVALID);
    CK_RV rv = check_crl_issuer(w->crls[i], sets, counts);
    if (rv != CKR_OK)
      return rv;
  }
  return CKR_OK;
}

/* A list applies only to certificates of its own issuer. */
static int is_revoked(const verify_work *w, CK_ULONG crl_count, const Certificate_t *cert)
{
  for (CK_ULONG i = 0; i < crl_count; i++) {
    const CertificateList_t *crl = w->crls[i];
    if (!crl || !equals_type(&asn_DEF_Name, &crl->tbsCertList.issuer, &cert->tbsCertificate.issuer))
      continue;
    uint8_t revoked = 0;
    if (crl_check_cert(crl, cert, &revoked) == 0 && revoked)
      return 1;
  }
  return 0;
}

static CK_RV walk_chain(const verify_work *w, CK_ULONG chain_count, CK_ULONG trusted_count, CK_ULONG crl_count,
                        CK_ULONG *index)
{
  int32_t budget = (int32_t)chain_count + (int32_t)trusted_count;
  *index = 0;
  if (budget <= 0)
    return CKR_FUNCTION_REJECTED;
  CK_ULONG current = 0;
  for (;;) {
    w->visited[current] = 1;
    const Certificate_t *cert = w->chain[current];
    uint32_t rc = cert_check_validity(cert);
    if (rc)
      return err2ret((int32_t)rc, ZUVOVI_CERT_VALIDITY);
    if (is_revoked(w, crl_count, cert))
      return ZUVOVI_CERT_REVOKED;
    CK_ULONG j = 0;
    while (j < chain_count && !(issued_by(cert, w->chain[j]) && cert_may_issue(w->chain[j])))
      j++;
    if (j == chain_count)
      break;
    /* The search is deterministic: coming back to a certificate already walked means the issuer links
     * loop and would go round until the budget ran out, one signature check per round. */
    if (w->visited[j]) {
      *index = j;
      return CKR_FUNCTION_REJECTED;
    }
    rc = cert_verify(cert, w->chain[j]);
    if (rc)
      return err2ret((int32_t)rc, ZUVOVI_CERT_SIGNATURE);
    current = j;
    *index = j;
    if (--budget == 0)
      return CKR_FUNCTION_REJECTED;
  }
  const Certificate_t *cert = w->chain[current];
  for (CK_ULONG t = 0; t < trusted_count; t++) {
    if (issued_by(cert, w->trusted[t])) {
      uint32_t rc = cert_verify(cert, w->trusted[t]);
      if (rc)
        return err2ret((int32_t)rc, ZUVOVI_CERT_SIGNATURE);
      *index = 0;
      return CKR_OK;
    }
  }
  return ZUVOVI_CERT_NO_ISSUER;
}

static void free_work(verify_work *w, CK_ULONG chain_count, CK_ULONG trusted_count, CK_ULONG crl_count)
{
  for (CK_ULONG i = 0; w->chain && i < chain_count; i++)
    cert_free(w->chain[i]);
  for (CK_ULONG i = 0; w->trusted && i < trusted_count; i++)
    cert_free(w->trusted[i]);
  for (CK_ULONG i = 0; w->crls && i < crl_count; i++)
    crl_free(w->crls[i]);
  free(w->chain);
  free(w->trusted);
  free(w->crls);
  free(w->visited);
  free(w->value);
}

DIDAVO_EXPORT CK_RV ZuvoviPKCS11_VerifyCertificate(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE *chain,
                                                   CK_ULONG chain_count, CK_OBJECT_HANDLE *trusted,
                                                   CK_ULONG trusted_count, CK_BYTE_PTR *crls, CK_ULONG *crl_lens,
                                                   CK_ULONG crl_count, CK_ULONG *fail_index)
{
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

  verify_work w = {0};
  CK_ULONG index = INDEX_NONE;
  w.chain = calloc(chain_count, sizeof(Certificate_t *));
  w.trusted = calloc(trusted_count, sizeof(Certificate_t *));
  w.crls = crl_count ? calloc(crl_count, sizeof(CertificateList_t *)) : NULL;
  w.visited = calloc(chain_count, 1);
  if (!w.chain || !w.trusted || (crl_count && !w.crls) || !w.visited) {
    rv = CKR_HOST_MEMORY;
    goto cleanup;
  }
  rv = read_list(s, &w, chain, chain_count, w.chain, &index);
  if (rv != CKR_OK)
    goto cleanup;
  index = INDEX_NONE;
  CK_ULONG unused;
  rv = read_list(s, &w, trusted, trusted_count, w.trusted, &unused);
  if (rv != CKR_OK)
    goto cleanup;
  Certificate_t *const *sets[2] = {w.chain, w.trusted};
  const CK_ULONG counts[2] = {chain_count, trusted_count};
  rv = read_crls(&w, crls, crl_lens, crl_count, sets, counts);
  if (rv != CKR_OK)
    goto cleanup;
  rv = walk_chain(&w, chain_count, trusted_count, crl_count, &index);

cleanup:
  free_work(&w, chain_count, trusted_count, crl_count);
  if (fail_index)
    *fail_index = rv == CKR_OK ? 0 : index;
  return slot_unlock_result(slot->id, rv);
}
