/* Certificate chain verification over certificate objects of a session, with revocation lists given
 * as DER. The walk goes from chain element 0 through issuers found in the chain list (only those that
 * may issue certificates) to an issuer in the trusted list. */
#include <stdlib.h>
#include <string.h>

/* The asn1c headers first: the module's RC_OK macro would break their result enumeration. */
#include "module/src/cert/cert.h"
#include "module/src/cert/exports.h"
#include "module/src/cert/nameindex.h"
#include "module/src/frame.h"
#include "module/src/objects.h"
#include "module/src/sessions.h"
#include "module/src/slots.h"

#define INDEX_NONE ((CK_ULONG)-1)

typedef struct verify_work {
  Certificate_t **chain;
  Certificate_t **trusted;
  CertificateList_t **crls;
  uint8_t *visited;   /* per chain position: the walk has been there */
  uint8_t *may_issue; /* per chain position: cert_may_issue */
  name_index subjects;    /* chain positions, then trusted ones after chain_count */
  name_index crl_issuers; /* CRL positions */
  size_t *crl_signers;    /* per entry of subjects that starts a name: the position that verified its last list */
  size_t failed_checks;   /* list signatures that did not verify under a certificate of their issuer's name */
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

/* Every certificate's subject is encoded once; an issuer is then found by its name's encoding. */
static CK_RV index_subjects(verify_work *w, CK_ULONG chain_count, CK_ULONG trusted_count)
{
  if (name_index_reserve(&w->subjects, (size_t)chain_count + trusted_count) != 0)
    return CKR_HOST_MEMORY;
  for (CK_ULONG i = 0; i < chain_count; i++) {
    name_index_add(&w->subjects, &w->chain[i]->tbsCertificate.subject, i);
    w->may_issue[i] = (uint8_t)cert_may_issue(w->chain[i]);
  }
  for (CK_ULONG t = 0; t < trusted_count; t++)
    name_index_add(&w->subjects, &w->trusted[t]->tbsCertificate.subject, (size_t)chain_count + t);
  name_index_seal(&w->subjects);
  return CKR_OK;
}

static const Certificate_t *subject_at(const verify_work *w, CK_ULONG chain_count, size_t position)
{
  return position < chain_count ? w->chain[position] : w->trusted[position - chain_count];
}

#define NO_SIGNER ((size_t)-1)

/* Signature checks of lists that may fail, per certificate and list given: a name's lists are first
 * tried under the certificate that verified its last list, so lists of one issuer cost one check each;
 * certificates of one name with many keys, whose lists each need many checks, are refused past this. */
#define FAILED_CHECKS_PER_INPUT 4
#define FAILED_CHECKS_ALWAYS_ALLOWED 64

/* A list is refused when the key of its issuer is among the given certificates and none of them
 * verifies its signature; a list whose issuer is not given cannot be checked and stays. */
static CK_RV check_crl_issuer(verify_work *w, CK_ULONG chain_count, size_t allowed_failures,
                              const CertificateList_t *crl)
{
  name_key issuer;
  name_key_of(&crl->tbsCertList.issuer, &issuer);
  size_t first = 0;
  size_t candidates = name_index_find(&w->subjects, &issuer, &first);
  name_key_clear(&issuer);
  if (!candidates)
    return CKR_OK;
  size_t *signer = &w->crl_signers[first];
  for (size_t tried = 0; tried <= candidates; tried++) {
    /* The last signer first, then every certificate of the name in list order. */
    size_t i = tried == 0 ? *signer : first + tried - 1;
    if (i == NO_SIGNER || (tried > 0 && i == *signer))
      continue;
    if (crl_verify(crl, subject_at(w, chain_count, w->subjects.entries[i].position)) == 0) {
      *signer = i;
      return CKR_OK;
    }
    if (++w->failed_checks > allowed_failures)
      return ZUVOVI_CRL_INVALID;
  }
  return ZUVOVI_CRL_INVALID;
}

static CK_RV read_crls(verify_work *w, CK_BYTE_PTR *crls, const CK_ULONG *lens, CK_ULONG count, CK_ULONG chain_count)
{
  if (name_index_reserve(&w->crl_issuers, count) != 0)
    return CKR_HOST_MEMORY;
  w->crl_signers = malloc((w->subjects.count ? w->subjects.count : 1) * sizeof(size_t));
  if (!w->crl_signers)
    return CKR_HOST_MEMORY;
  for (size_t i = 0; i < w->subjects.count; i++)
    w->crl_signers[i] = NO_SIGNER;
  const size_t allowed_failures =
      FAILED_CHECKS_PER_INPUT * (w->subjects.count + count) + FAILED_CHECKS_ALWAYS_ALLOWED;
  for (CK_ULONG i = 0; i < count; i++) {
    if (!crls[i] || !lens[i])
      continue;
    w->crls[i] = crl_alloc();
    if (!w->crls[i])
      return CKR_HOST_MEMORY;
    uint32_t rc = crl_decode(w->crls[i], crls[i], lens[i]);
    if (rc)
      return err2ret((int32_t)rc, ZUVOVI_CRL_INVALID);
    CK_RV rv = check_crl_issuer(w, chain_count, allowed_failures, w->crls[i]);
    if (rv != CKR_OK)
      return rv;
    name_index_add(&w->crl_issuers, &w->crls[i]->tbsCertList.issuer, i);
  }
  name_index_seal(&w->crl_issuers);
  return CKR_OK;
}

/* A list applies only to certificates of its own issuer. */
static int is_revoked(const verify_work *w, const name_key *issuer, const Certificate_t *cert)
{
  size_t first = 0;
  size_t lists = name_index_find(&w->crl_issuers, issuer, &first);
  for (size_t i = first; i < first + lists; i++) {
    uint8_t revoked = 0;
    if (crl_check_cert(w->crls[w->crl_issuers.entries[i].position], cert, &revoked) == 0 && revoked)
      return 1;
  }
  return 0;
}

/* The first chain position, in list order, of a certificate named issuer that may issue; chain_count
 * when there is none. */
static CK_ULONG chain_issuer(const verify_work *w, CK_ULONG chain_count, const name_key *issuer)
{
  size_t first = 0;
  size_t found = name_index_find(&w->subjects, issuer, &first);
  for (size_t i = first; i < first + found; i++) {
    size_t position = w->subjects.entries[i].position;
    if (position >= chain_count)
      break;
    if (w->may_issue[position])
      return (CK_ULONG)position;
  }
  return chain_count;
}

/* The first trusted certificate named issuer, as an index of the trusted list; trusted_count when none. */
static CK_ULONG trusted_issuer(const verify_work *w, CK_ULONG chain_count, CK_ULONG trusted_count,
                               const name_key *issuer)
{
  size_t first = 0;
  size_t found = name_index_find(&w->subjects, issuer, &first);
  for (size_t i = first; i < first + found; i++) {
    size_t position = w->subjects.entries[i].position;
    if (position >= chain_count)
      return (CK_ULONG)(position - chain_count);
  }
  return trusted_count;
}

/* One pass of the walk over the current certificate: its validity, its revocation and its issuer in the
 * chain list (*next, chain_count when there is none). */
static CK_RV check_and_find_issuer(const verify_work *w, CK_ULONG chain_count, const Certificate_t *cert,
                                   const name_key *issuer, CK_ULONG *next)
{
  uint32_t rc = cert_check_validity(cert);
  if (rc)
    return err2ret((int32_t)rc, ZUVOVI_CERT_VALIDITY);
  if (is_revoked(w, issuer, cert))
    return ZUVOVI_CERT_REVOKED;
  *next = chain_issuer(w, chain_count, issuer);
  return CKR_OK;
}

static CK_RV walk_chain(const verify_work *w, CK_ULONG chain_count, CK_ULONG trusted_count, CK_ULONG *index)
{
  int32_t budget = (int32_t)chain_count + (int32_t)trusted_count;
  *index = 0;
  if (budget <= 0)
    return CKR_FUNCTION_REJECTED;
  CK_ULONG current = 0;
  name_key issuer = {0};
  CK_RV rv = CKR_OK;
  for (;;) {
    w->visited[current] = 1;
    const Certificate_t *cert = w->chain[current];
    name_key_clear(&issuer);
    name_key_of(&cert->tbsCertificate.issuer, &issuer);
    CK_ULONG j = chain_count;
    rv = check_and_find_issuer(w, chain_count, cert, &issuer, &j);
    if (rv != CKR_OK || j == chain_count)
      break;
    /* The search is deterministic: coming back to a certificate already walked means the issuer links
     * loop and would go round until the budget ran out, one signature check per round. */
    if (w->visited[j]) {
      *index = j;
      rv = CKR_FUNCTION_REJECTED;
      break;
    }
    uint32_t rc = cert_verify(cert, w->chain[j]);
    if (rc) {
      rv = err2ret((int32_t)rc, ZUVOVI_CERT_SIGNATURE);
      break;
    }
    current = j;
    *index = j;
    if (--budget == 0) {
      rv = CKR_FUNCTION_REJECTED;
      break;
    }
  }
  if (rv == CKR_OK) {
    CK_ULONG t = trusted_issuer(w, chain_count, trusted_count, &issuer);
    if (t == trusted_count) {
      rv = ZUVOVI_CERT_NO_ISSUER;
    } else {
      uint32_t rc = cert_verify(w->chain[current], w->trusted[t]);
      rv = rc ? err2ret((int32_t)rc, ZUVOVI_CERT_SIGNATURE) : CKR_OK;
      if (rv == CKR_OK)
        *index = 0;
    }
  }
  name_key_clear(&issuer);
  return rv;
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
  free(w->may_issue);
  free(w->crl_signers);
  name_index_free(&w->subjects);
  name_index_free(&w->crl_issuers);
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
  w.may_issue = calloc(chain_count, 1);
  if (!w.chain || !w.trusted || (crl_count && !w.crls) || !w.visited || !w.may_issue) {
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
  rv = index_subjects(&w, chain_count, trusted_count);
  if (rv != CKR_OK)
    goto cleanup;
  rv = read_crls(&w, crls, crl_lens, crl_count, chain_count);
  if (rv != CKR_OK)
    goto cleanup;
  rv = walk_chain(&w, chain_count, trusted_count, &index);

cleanup:
  free_work(&w, chain_count, trusted_count, crl_count);
  if (fail_index)
    *fail_index = rv == CKR_OK ? 0 : index;
  return slot_unlock_result(slot->id, rv);
}
