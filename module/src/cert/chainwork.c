/* Chain verification in steps. The walk goes from chain element 0 through issuers found in the chain
 * list (only those that may issue certificates) to an issuer in the trusted list. */
#include <stdlib.h>
#include <string.h>

/* The asn1c headers first: the module's RC_OK macro would break their result enumeration. */
#include "module/src/cert/cert.h"
#include "module/src/cert/chainwork.h"
#include "module/src/cert/exports.h"
#include "module/src/cert/nameindex.h"
#include "module/src/frame.h"

typedef struct der_copy {
  uint8_t *data;
  size_t len;
} der_copy;

typedef enum work_phase {
  DECODE_CHAIN,
  DECODE_TRUSTED,
  INDEX_SUBJECTS,
  CHECK_CRLS,
  WALK,
  FINISHED
} work_phase;

#define NO_SIGNER ((size_t)-1)

/* Signature checks of lists that may fail, per certificate and list given: a name's lists are first
 * tried under the certificate that verified its last list, so lists of one issuer cost one check each;
 * certificates of one name with many keys, whose lists each need many checks, are refused past this. */
#define FAILED_CHECKS_PER_INPUT 4
#define FAILED_CHECKS_ALWAYS_ALLOWED 64

struct chain_work {
  CK_ULONG chain_count;
  CK_ULONG trusted_count;
  CK_ULONG crl_count;
  der_copy *chain_der;
  der_copy *trusted_der;
  der_copy *crl_der;

  Certificate_t **chain;
  Certificate_t **trusted;
  CertificateList_t **crls;
  uint8_t *visited;       /* per chain position: the walk has been there */
  uint8_t *may_issue;     /* per chain position: cert_may_issue */
  name_index subjects;    /* chain positions, then trusted ones after chain_count */
  name_index crl_issuers; /* CRL positions */
  size_t *crl_signers;    /* per entry of subjects that starts a name: the position that verified its last list */
  size_t failed_checks;   /* list signatures that did not verify under a certificate of their issuer's name */
  size_t allowed_failures;

  work_phase phase;
  CK_ULONG next; /* the next item of the phase */
  /* the walk */
  CK_ULONG current;
  int32_t budget;
  name_key issuer;
  CK_ULONG index;
  CK_RV result;
};

chain_work *chain_work_new(CK_ULONG chain_count, CK_ULONG trusted_count, CK_ULONG crl_count)
{
  chain_work *w = calloc(1, sizeof(*w));
  if (!w)
    return NULL;
  w->chain_count = chain_count;
  w->trusted_count = trusted_count;
  w->crl_count = crl_count;
  w->index = CHAIN_INDEX_NONE;
  /* one more than asked, so that none of these is an allocation of nothing */
  w->chain_der = calloc(chain_count + 1, sizeof(der_copy));
  w->trusted_der = calloc(trusted_count + 1, sizeof(der_copy));
  w->crl_der = calloc(crl_count + 1, sizeof(der_copy));
  w->chain = calloc(chain_count + 1, sizeof(Certificate_t *));
  w->trusted = calloc(trusted_count + 1, sizeof(Certificate_t *));
  w->crls = calloc(crl_count + 1, sizeof(CertificateList_t *));
  w->visited = calloc(chain_count + 1, 1);
  w->may_issue = calloc(chain_count + 1, 1);
  if (!w->chain_der || !w->trusted_der || !w->crl_der || !w->chain || !w->trusted || !w->crls || !w->visited ||
      !w->may_issue) {
    chain_work_free(w);
    return NULL;
  }
  return w;
}

static CK_RV copy_der(der_copy *to, const uint8_t *der, size_t len)
{
  free(to->data);
  to->data = NULL;
  to->len = 0;
  if (!len)
    return CKR_OK;
  to->data = malloc(len);
  if (!to->data)
    return CKR_HOST_MEMORY;
  memcpy(to->data, der, len);
  to->len = len;
  return CKR_OK;
}

CK_RV chain_work_set_chain(chain_work *w, CK_ULONG i, const uint8_t *der, size_t len)
{
  return i < w->chain_count ? copy_der(&w->chain_der[i], der, len) : CKR_ARGUMENTS_BAD;
}

CK_RV chain_work_set_trusted(chain_work *w, CK_ULONG i, const uint8_t *der, size_t len)
{
  return i < w->trusted_count ? copy_der(&w->trusted_der[i], der, len) : CKR_ARGUMENTS_BAD;
}

CK_RV chain_work_set_crl(chain_work *w, CK_ULONG i, const uint8_t *der, size_t len)
{
  return i < w->crl_count ? copy_der(&w->crl_der[i], der, len) : CKR_ARGUMENTS_BAD;
}

static void release_der(der_copy *copy)
{
  free(copy->data);
  copy->data = NULL;
  copy->len = 0;
}

static CK_RV decode_certificate(der_copy *der, Certificate_t **out)
{
  *out = cert_alloc();
  if (!*out)
    return CKR_HOST_MEMORY;
  uint32_t rc = cert_decode(*out, der->data, der->len);
  release_der(der);
  return rc ? err2ret((int32_t)rc, ZUVOVI_CERT_UNDECODABLE) : CKR_OK;
}

/* Every certificate's subject is encoded once; an issuer is then found by its name's encoding. */
static CK_RV index_subjects(chain_work *w)
{
  if (name_index_reserve(&w->subjects, (size_t)w->chain_count + w->trusted_count) != 0)
    return CKR_HOST_MEMORY;
  for (CK_ULONG i = 0; i < w->chain_count; i++) {
    name_index_add(&w->subjects, &w->chain[i]->tbsCertificate.subject, i);
    w->may_issue[i] = (uint8_t)cert_may_issue(w->chain[i]);
  }
  for (CK_ULONG t = 0; t < w->trusted_count; t++)
    name_index_add(&w->subjects, &w->trusted[t]->tbsCertificate.subject, (size_t)w->chain_count + t);
  name_index_seal(&w->subjects);

  if (name_index_reserve(&w->crl_issuers, w->crl_count) != 0)
    return CKR_HOST_MEMORY;
  w->crl_signers = malloc((w->subjects.count ? w->subjects.count : 1) * sizeof(size_t));
  if (!w->crl_signers)
    return CKR_HOST_MEMORY;
  for (size_t i = 0; i < w->subjects.count; i++)
    w->crl_signers[i] = NO_SIGNER;
  w->allowed_failures = FAILED_CHECKS_PER_INPUT * (w->subjects.count + w->crl_count) + FAILED_CHECKS_ALWAYS_ALLOWED;
  return CKR_OK;
}

static const Certificate_t *subject_at(const chain_work *w, size_t position)
{
  return position < w->chain_count ? w->chain[position] : w->trusted[position - w->chain_count];
}

/* A list is refused when the key of its issuer is among the given certificates and none of them
 * verifies its signature; a list whose issuer is not given cannot be checked and stays. */
static CK_RV check_crl_issuer(chain_work *w, const CertificateList_t *crl)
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
    if (crl_verify(crl, subject_at(w, w->subjects.entries[i].position)) == 0) {
      *signer = i;
      return CKR_OK;
    }
    if (++w->failed_checks > w->allowed_failures)
      return ZUVOVI_CRL_INVALID;
  }
  return ZUVOVI_CRL_INVALID;
}

static CK_RV check_crl(chain_work *w, CK_ULONG i)
{
  der_copy *der = &w->crl_der[i];
  if (!der->len)
    return CKR_OK;
  w->crls[i] = crl_alloc();
  if (!w->crls[i])
    return CKR_HOST_MEMORY;
  uint32_t rc = crl_decode(w->crls[i], der->data, der->len);
  release_der(der);
  if (rc)
    return err2ret((int32_t)rc, ZUVOVI_CRL_INVALID);
  CK_RV rv = check_crl_issuer(w, w->crls[i]);
  if (rv != CKR_OK)
    return rv;
  name_index_add(&w->crl_issuers, &w->crls[i]->tbsCertList.issuer, i);
  return CKR_OK;
}

/* A list applies only to certificates of its own issuer. */
static int is_revoked(const chain_work *w, const name_key *issuer, const Certificate_t *cert)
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

/* The first certificate named issuer, in list order: among the chain certificates that may issue (a
 * chain position) or, for in_trusted, among the trusted ones (a trusted index); CHAIN_INDEX_NONE when
 * there is none. */
static CK_ULONG issuer_named(const chain_work *w, const name_key *issuer, int in_trusted)
{
  size_t first = 0;
  size_t found = name_index_find(&w->subjects, issuer, &first);
  for (size_t i = first; i < first + found; i++) {
    size_t position = w->subjects.entries[i].position;
    if (position >= w->chain_count) /* the trusted positions come after the chain's */
      return in_trusted ? (CK_ULONG)(position - w->chain_count) : CHAIN_INDEX_NONE;
    if (!in_trusted && w->may_issue[position])
      return (CK_ULONG)position;
  }
  return CHAIN_INDEX_NONE;
}

static void finish(chain_work *w, CK_RV rv)
{
  w->result = rv;
  w->phase = FINISHED;
  if (rv == CKR_OK)
    w->index = 0;
}

static void start_walk(chain_work *w)
{
  name_index_seal(&w->crl_issuers);
  w->phase = WALK;
  w->current = 0;
  w->index = 0;
  w->budget = (int32_t)w->chain_count + (int32_t)w->trusted_count;
  if (w->budget <= 0)
    finish(w, CKR_FUNCTION_REJECTED);
}

/* One link of the walk from the current certificate: its validity and revocation, then its issuer in
 * the chain list, or at the chain's end one in the trusted list. */
static void walk_one(chain_work *w)
{
  w->visited[w->current] = 1;
  const Certificate_t *cert = w->chain[w->current];
  name_key_clear(&w->issuer);
  name_key_of(&cert->tbsCertificate.issuer, &w->issuer);
  uint32_t rc = cert_check_validity(cert);
  if (rc) {
    finish(w, err2ret((int32_t)rc, ZUVOVI_CERT_VALIDITY));
    return;
  }
  if (is_revoked(w, &w->issuer, cert)) {
    finish(w, ZUVOVI_CERT_REVOKED);
    return;
  }
  CK_ULONG j = issuer_named(w, &w->issuer, 0);
  if (j == CHAIN_INDEX_NONE) {
    CK_ULONG t = issuer_named(w, &w->issuer, 1);
    if (t == CHAIN_INDEX_NONE) {
      finish(w, ZUVOVI_CERT_NO_ISSUER);
      return;
    }
    rc = cert_verify(cert, w->trusted[t]);
    finish(w, rc ? err2ret((int32_t)rc, ZUVOVI_CERT_SIGNATURE) : CKR_OK);
    return;
  }
  /* The search is deterministic: coming back to a certificate already walked means the issuer links
   * loop and would go round until the budget ran out, one signature check per round. */
  if (w->visited[j]) {
    w->index = j;
    finish(w, CKR_FUNCTION_REJECTED);
    return;
  }
  rc = cert_verify(cert, w->chain[j]);
  if (rc) {
    finish(w, err2ret((int32_t)rc, ZUVOVI_CERT_SIGNATURE));
    return;
  }
  w->current = j;
  w->index = j;
  if (--w->budget == 0)
    finish(w, CKR_FUNCTION_REJECTED);
}

static void do_unit(chain_work *w)
{
  CK_RV rv = CKR_OK;
  switch (w->phase) {
  case DECODE_CHAIN:
    rv = decode_certificate(&w->chain_der[w->next], &w->chain[w->next]);
    if (rv != CKR_OK) {
      w->index = w->next;
      finish(w, rv);
    } else if (++w->next == w->chain_count) {
      w->phase = DECODE_TRUSTED;
      w->next = 0;
    }
    return;
  case DECODE_TRUSTED:
    rv = decode_certificate(&w->trusted_der[w->next], &w->trusted[w->next]);
    if (rv != CKR_OK) {
      finish(w, rv);
    } else if (++w->next == w->trusted_count) {
      w->phase = INDEX_SUBJECTS;
      w->next = 0;
    }
    return;
  case INDEX_SUBJECTS:
    rv = index_subjects(w);
    if (rv != CKR_OK)
      finish(w, rv);
    else if (w->crl_count == 0)
      start_walk(w);
    else
      w->phase = CHECK_CRLS;
    return;
  case CHECK_CRLS:
    rv = check_crl(w, w->next);
    if (rv != CKR_OK)
      finish(w, rv);
    else if (++w->next == w->crl_count)
      start_walk(w);
    return;
  case WALK:
    walk_one(w);
    return;
  case FINISHED:
    return;
  }
}

CK_RV chain_work_step(chain_work *w, CK_ULONG units, CK_BBOOL *done, CK_ULONG *fail_index)
{
  /* Empty lists have nothing to decode: go straight on. */
  if (w->phase == DECODE_CHAIN && w->chain_count == 0)
    w->phase = DECODE_TRUSTED;
  if (w->phase == DECODE_TRUSTED && w->trusted_count == 0)
    w->phase = INDEX_SUBJECTS;
  for (CK_ULONG n = 0; n < units && w->phase != FINISHED; n++)
    do_unit(w);
  *done = w->phase == FINISHED ? CK_TRUE : CK_FALSE;
  if (fail_index)
    *fail_index = w->phase == FINISHED ? w->index : 0;
  return w->phase == FINISHED ? w->result : CKR_OK;
}

static void free_copies(der_copy *copies, CK_ULONG count)
{
  for (CK_ULONG i = 0; copies && i < count; i++)
    free(copies[i].data);
  free(copies);
}

void chain_work_free(chain_work *w)
{
  if (!w)
    return;
  for (CK_ULONG i = 0; w->chain && i < w->chain_count; i++)
    cert_free(w->chain[i]);
  for (CK_ULONG i = 0; w->trusted && i < w->trusted_count; i++)
    cert_free(w->trusted[i]);
  for (CK_ULONG i = 0; w->crls && i < w->crl_count; i++)
    crl_free(w->crls[i]);
  free_copies(w->chain_der, w->chain_count);
  free_copies(w->trusted_der, w->trusted_count);
  free_copies(w->crl_der, w->crl_count);
  free(w->chain);
  free(w->trusted);
  free(w->crls);
  free(w->visited);
  free(w->may_issue);
  free(w->crl_signers);
  name_index_free(&w->subjects);
  name_index_free(&w->crl_issuers);
  name_key_clear(&w->issuer);
  free(w);
}
