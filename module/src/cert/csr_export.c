/* Certification requests for a GOST R 34.10 key pair in a key slot of the token: subject, attributes
 * and extensions from text pairs, the public key read from the token, the signature made by the
 * token over the GOST R 34.11-2012 hash of the request information. */
#include <stdlib.h>
#include <string.h>

/* The asn1c headers first: the module's RC_OK macro would break their result enumeration. */
#include "modcrypto/digest.h"
#include "module/src/cert/cert.h"
#include "module/src/cert/csrbuild.h"
#include "module/src/cert/csrtables.h"
#include "module/src/cert/exports.h"
#include "module/src/cert/oids.h"
#include "module/src/frame.h"
#include "module/src/inter.h"
#include "module/src/mech.h"
#include "module/src/objects.h"
#include "module/src/sessions.h"
#include "module/src/slots.h"

#define CSR_KEY_MAX 512
#define CSR_SIG_MAX 512
#define MECH_GOST512 0xD4321006UL
#define MECH_STREEBOG256 0xD4321012UL
#define MECH_STREEBOG512 0xD4321013UL

typedef struct csr_parts {
  Name_t *subject;
  Attributes_t *attributes;
  Extensions_t *extensions;
  CertificationRequestInfo_t *info;
  AlgorithmIdentifier_t *algorithm;
  BIT_STRING_t *signature;
  CertificationRequest_t *request;
  uint8_t *info_der;
  uint8_t *der;
  size_t der_len;
} csr_parts;

static void free_parts(csr_parts *p)
{
  ASN_STRUCT_FREE(asn_DEF_Name, p->subject);
  ASN_STRUCT_FREE(asn_DEF_Attributes, p->attributes);
  ASN_STRUCT_FREE(asn_DEF_Extensions, p->extensions);
  ASN_STRUCT_FREE(asn_DEF_CertificationRequestInfo, p->info);
  ASN_STRUCT_FREE(asn_DEF_AlgorithmIdentifier, p->algorithm);
  ASN_STRUCT_FREE(asn_DEF_BIT_STRING, p->signature);
  creq_free(p->request);
  free(p->info_der);
  free(p->der);
}

static CK_RV pair_result(uint32_t rc)
{
  if (rc == 0)
    return CKR_OK;
  return rc == CERT_NO_MEMORY || rc == RC_NO_MEMORY ? CKR_HOST_MEMORY : CKR_ATTRIBUTE_VALUE_INVALID;
}

static int has_null(char *const *strings, CK_ULONG count)
{
  for (CK_ULONG i = 0; i < count; i++)
    if (!strings[i])
      return 1;
  return 0;
}

/* Step 2-3: the key object, its slot's algorithm and parameter set, and the public key. */
static CK_RV read_key(session *s, sc_card *card, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE *mechanism,
                      const uint8_t **param_der, size_t *param_len, uint8_t *pubkey, uint32_t *pubkey_len)
{
  if ((key & HANDLE_KIND_MASK) != HANDLE_PRIVATE)
    return CKR_KEY_HANDLE_INVALID;
  obj *o = NULL;
  CK_RV rv = err2ret((int32_t)object_get(s, key, &o), 0);
  if (rv != CKR_OK)
    return rv;
  CK_ULONG cls = 0;
  bool can_sign = false;
  if (obj_get_ulong(o, ATTR_CLASS, &cls) != 0 || cls != CKO_PRIVATE_KEY || o->slots[ATTR_SIGN] == NULL ||
      obj_get_bool(o, ATTR_SIGN, false, &can_sign) != 0 || !can_sign)
    return CKR_KEY_TYPE_INCONSISTENT;
  uint64_t key_slot = key & HANDLE_NUMBER_MASK;
  uint32_t family = 0, param_code = 0, usage = 0;
  int32_t size_field = 0;
  /* a key another application put in the slot signs no request for this handle */
  uint32_t rc = obj_key_still_on_token(get_slot(s->slot_id), key_slot, o);
  if (rc == 0)
    rc = inter_get_priv_key(card, key_slot, &family, &param_code, &usage, &size_field);
  if (rc == 0)
    rc = inter_get_pub_key(card, key_slot, pubkey, pubkey_len);
  if (rc)
    return err2ret((int32_t)rc, 0);
  *param_der = csr_param_set(param_code, param_len);
  if (!*param_der)
    return CKR_KEY_TYPE_INCONSISTENT;
  if (family == 0x21 || (family == 0x23 && param_code < 9))
    *mechanism = CKM_GOSTR3410;
  else if (family == 0x23)
    *mechanism = MECH_GOST512;
  else if (family <= 5 || family == 0x22)
    return err2ret((int32_t)RC_BAD_STATE, 0);
  else
    return CKR_KEY_TYPE_INCONSISTENT;
  return CKR_OK;
}

/* Steps 8-9: hash of the request information, signed by the token; the signature's halves are
 * exchanged into the order the request carries. */
static CK_RV sign_info(sc_card *card, CK_ULONG key_slot, CK_MECHANISM_TYPE mechanism, csr_parts *p)
{
  static const uint8_t zero_start[32];
  size_t info_len = 0;
  uint32_t rc = asn_to_der(&asn_DEF_CertificationRequestInfo, p->info, &p->info_der, &info_len);
  if (rc)
    return err2ret((int32_t)rc, 0);
  int is512 = mechanism == MECH_GOST512;
  uint32_t algorithm = alg2lib(is512 ? MECH_STREEBOG512 : MECH_STREEBOG256, 0);
  if (algorithm == 0)
    return CKR_MECHANISM_INVALID;
  cr_handle_t *digest = digest_alloc();
  if (!digest)
    return CKR_HOST_MEMORY;
  uint8_t hash[64];
  uint32_t hash_len = sizeof(hash);
  rc = (uint32_t)digest_init(digest, (int)algorithm, is512 ? CR_PARAM_STREEBOG_512 : CR_PARAM_STREEBOG_256,
                             zero_start, 32);
  if (rc == 0)
    rc = (uint32_t)digest_update(digest, p->info_der, (uint32_t)info_len);
  if (rc == 0)
    rc = (uint32_t)digest_dofinal(digest, hash, &hash_len);
  digest_free(digest);
  if (rc)
    return err2ret((int32_t)rc, 0);
  for (uint32_t i = 0; i < hash_len / 2; i++) {
    uint8_t byte = hash[i];
    hash[i] = hash[hash_len - 1 - i];
    hash[hash_len - 1 - i] = byte;
  }
  uint8_t sig[CSR_SIG_MAX], swapped[CSR_SIG_MAX];
  uint32_t sig_len = sizeof(sig);
  rc = inter_sign(card, key_slot, hash, hash_len, sig, &sig_len);
  if (rc)
    return err2ret((int32_t)rc, 0);
  uint32_t half = sig_len / 2;
  memcpy(swapped, sig + half, half);
  memcpy(swapped + half, sig, half);
  rc = create_bitstring(swapped, 2 * half, &p->signature);
  if (rc == 0)
    rc = is512 ? create_aid_by_oid(id_tc26_signwithdigest_gost3410_12_512, id_tc26_signwithdigest_gost3410_12_512_LEN,
                                   &p->algorithm)
               : create_aid_by_oid(id_tc26_signwithdigest_gost3410_12_256, id_tc26_signwithdigest_gost3410_12_256_LEN,
                                   &p->algorithm);
  return rc ? err2ret((int32_t)rc, 0) : CKR_OK;
}

static CK_RV build_request(session *s, sc_card *card, CK_OBJECT_HANDLE key, char **subject, CK_ULONG subject_count,
                           char **attributes, CK_ULONG attribute_count, char **extensions, CK_ULONG extension_count,
                           csr_parts *p)
{
  CK_MECHANISM_TYPE mechanism = 0;
  const uint8_t *param_der = NULL;
  size_t param_len = 0;
  uint8_t pubkey[CSR_KEY_MAX];
  uint32_t pubkey_len = sizeof(pubkey);
  CK_RV rv = read_key(s, card, key, &mechanism, &param_der, &param_len, pubkey, &pubkey_len);
  if (rv != CKR_OK)
    return rv;
  rv = pair_result(csr_build_subject(subject, subject_count, &p->subject));
  if (rv == CKR_OK && !p->subject)
    rv = CKR_ATTRIBUTE_VALUE_INVALID;
  if (rv == CKR_OK && attribute_count)
    rv = pair_result(csr_build_attributes(attributes, attribute_count, &p->attributes));
  if (rv == CKR_OK && extension_count)
    rv = pair_result(csr_build_extensions(extensions, extension_count, &p->extensions));
  if (rv != CKR_OK)
    return rv;
  uint32_t rc = creq_init_info(pubkey, pubkey_len, param_der, param_len, p->subject, p->attributes, p->extensions,
                               &p->info);
  if (rc)
    return err2ret((int32_t)rc, 0);
  rv = sign_info(card, key & HANDLE_NUMBER_MASK, mechanism, p);
  if (rv != CKR_OK)
    return rv;
  p->request = creq_alloc();
  if (!p->request)
    return CKR_HOST_MEMORY;
  rc = creq_init_by_sign(p->request, p->info, p->algorithm, p->signature);
  if (rc == 0)
    rc = creq_encode(p->request, &p->der, &p->der_len);
  return rc ? err2ret((int32_t)rc, 0) : CKR_OK;
}

DIDAVO_EXPORT CK_RV ZuvoviPKCS11_CreateCSR(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE key, char **subject,
                                           CK_ULONG subject_count, char **attributes, CK_ULONG attribute_count,
                                           char **extensions, CK_ULONG extension_count, CK_BYTE_PTR out,
                                           CK_ULONG *out_len)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (!subject || !subject_count || (!attributes && attribute_count) || (!extensions && extension_count) ||
      subject_count % 2 || attribute_count % 2 || extension_count % 2 || !out_len ||
      has_null(subject, subject_count) || (attributes && has_null(attributes, attribute_count)) ||
      (extensions && has_null(extensions, extension_count)))
    return CKR_ARGUMENTS_BAD;
  session *s = NULL;
  slot_rec *slot = NULL;
  rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  if (!slot->token || !slot->token->connected)
    return slot_unlock_result(slot->id, CKR_TOKEN_NOT_PRESENT);

  csr_parts parts;
  memset(&parts, 0, sizeof(parts));
  rv = build_request(s, &slot->token->conn, key, subject, subject_count, attributes, attribute_count, extensions,
                     extension_count, &parts);
  if (rv == CKR_OK) {
    CK_ULONG room = *out_len;
    *out_len = parts.der_len;
    if (out && room < parts.der_len)
      rv = CKR_BUFFER_TOO_SMALL;
    else if (out)
      memcpy(out, parts.der, parts.der_len);
  }
  free_parts(&parts);
  return slot_unlock_result(slot->id, rv);
}
