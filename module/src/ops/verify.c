/* C_Verify*: GOST R 34.10, ECDSA and RSA PKCS#1 v1.5 signatures and MACs, all checked in software. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/common.h"
#include "modcrypto/digest.h"
#include "modcrypto/verify.h"
#include "module/src/frame.h"
#include "module/src/mech.h"
#include "module/src/ops/ops.h"

/* Upper bound for both the hash or raw data and the signature, since verify_check copies them into
   stack buffers of this size. 512 bytes is also the length of a 4096-bit RSA signature. */
#define VERIFY_BUFFER 512
/* Width of one coordinate slot in the ECDSA key buffer. It holds the 66-byte coordinates of a
   521-bit curve with room to spare. */
#define ECDSA_FIELD 72

/* Decides how verify_bind lays out the public key and which algorithm number it uses. */
typedef enum { FAMILY_NONE, FAMILY_RSA, FAMILY_ECDSA, FAMILY_GOST } verify_family;

/* One row of the lookup table. The longest encoding takes 11 of the 12 bytes; len tells how many
   count, so the zero padding is never compared. */
typedef struct param_row {
  uint8_t encoding[12];
  uint8_t len;
  int number;
} param_row;

/* Complete encodings of public exponents and parameter-set OIDs, and the library's numbers for them. */
static const param_row PARAM_ROWS[] = {
    {{0x03}, 1, 44},
    {{0x27, 0x11}, 2, 45},
    {{0x01, 0x00, 0x01}, 3, 46},
    {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}, 9, 19},
    {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02}, 9, 20},
    {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x03}, 9, 21},
    {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01}, 11, 23},
    {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01}, 11, 25},
    {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x02}, 11, 26},
    {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x03}, 11, 31},
    {{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01}, 10, 33},
    {{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x21}, 7, 34},
    {{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, 10, 35},
    {{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}, 7, 36},
    {{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}, 7, 37},
};

/* Used for keys that carry no parameters. It equals the PARAM_ROWS entry numbered 20 and must stay
   in that table, or such keys would be refused. */
static const uint8_t OID_CRYPTOPRO_B[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02};

/* Matches the whole encoding, length first, so a prefix never matches: 01 00 01 gives 46, while 01
   00 gives 0. Zero means unknown, which also covers an empty value, as no row has length 0. */
static int param_number(const uint8_t *value, CK_ULONG len)
{
  for (size_t i = 0; i < sizeof PARAM_ROWS / sizeof PARAM_ROWS[0]; i++) {
    if (PARAM_ROWS[i].len == len && memcmp(PARAM_ROWS[i].encoding, value, len) == 0)
      return PARAM_ROWS[i].number;
  }
  return 0;
}

/* A mechanism missing here yields FAMILY_NONE and verify_bind refuses it, so a new signature
   mechanism must be added here, and in hash_of too if it hashes the data itself. */
static verify_family family_of(CK_MECHANISM_TYPE m)
{
  switch (m) {
  case CKM_RSA_PKCS: case CKM_SHA1_RSA_PKCS: case CKM_SHA256_RSA_PKCS: case CKM_SHA384_RSA_PKCS:
  case CKM_SHA512_RSA_PKCS:
    return FAMILY_RSA;
  case CKM_ECDSA: case CKM_ECDSA_SHA1: case CKM_ECDSA_SHA224: case CKM_ECDSA_SHA256: case CKM_ECDSA_SHA384:
  case CKM_ECDSA_SHA512:
    return FAMILY_ECDSA;
  case CKM_GOSTR3410: case CKM_GOSTR3410_WITH_GOSTR3411: case CKM_GOST2012_512: case CKM_GOST2012_256_WITH_HASH:
  case CKM_GOST2012_512_WITH_HASH:
    return FAMILY_GOST;
  default:
    return FAMILY_NONE;
  }
}

/* The host hash of a mechanism: library algorithm and parameter, 0 for none. */
static int hash_of(CK_MECHANISM_TYPE m, int *param)
{
  *param = 0;
  switch (m) {
  case CKM_SHA1_RSA_PKCS: case CKM_ECDSA_SHA1: return 15;
  case CKM_ECDSA_SHA224: return 16;
  case CKM_SHA256_RSA_PKCS: case CKM_ECDSA_SHA256: return 17;
  case CKM_SHA384_RSA_PKCS: case CKM_ECDSA_SHA384: return 18;
  case CKM_SHA512_RSA_PKCS: case CKM_ECDSA_SHA512: return 19;
  case CKM_GOSTR3410_WITH_GOSTR3411: *param = 7; return 4;
  case CKM_GOST2012_256_WITH_HASH: *param = 38; return 5;
  case CKM_GOST2012_512_WITH_HASH: *param = 39; return 5;
  /* Raw mechanisms such as CKM_RSA_PKCS and CKM_ECDSA land here: the caller supplies the data to
     check and no digest is created. */
  default: return 0;
  }
}

/* The parameter value of a public key: from the token for its own keys, else from the object. */
static uint32_t verify_key_params(slot_rec *slot, CK_OBJECT_HANDLE handle, obj *o, const uint8_t **value,
                                  CK_ULONG *len)
{
  /* Only a public-key handle whose object has CKA_TOKEN set goes to the token; the handle's number
     part selects the key there. Such a key cannot be used for verification while the token is
     absent. */
  if ((handle & HANDLE_KIND_MASK) == HANDLE_PUBLIC && ops_attr_true(o, CKA_TOKEN)) {
    sc_card *card = ops_card(slot);
    if (card == NULL)
      return CKR_TOKEN_NOT_PRESENT;
    uint32_t param_code = 0, bits = 0;
    uint32_t rc = ops_token_key_bits(card, handle & HANDLE_NUMBER_MASK, &param_code, &bits);
    if (rc != 0)
      return rc;
    return (uint32_t)dev2params((int32_t)param_code, value, len, NULL);
  }
  int count = 0;
  const obj_attr *found = ops_param_attr(o, &count);
  /* With two parameter attributes set, it would be unclear which one describes the curve. */
  if (count > 1)
    return CKR_KEY_TYPE_INCONSISTENT;
  if (found == NULL) {
    /* The default is also stored in the object, so later reads of the attribute see the same
       parameters this verification uses. */
    uint32_t rc = int_attr_set_value(o, ATTR_EC_PARAMS, OID_CRYPTOPRO_B, sizeof OID_CRYPTOPRO_B);
    if (rc != 0)
      return rc;
    *value = OID_CRYPTOPRO_B;
    *len = sizeof OID_CRYPTOPRO_B;
    return 0;
  }
  if (found->len > OPS_MAX_PARAMS)
    return CKR_BUFFER_TOO_SMALL;
  *value = found->value;
  *len = found->len;
  return 0;
}

/* Checks the object and copies all that is needed into op, so the later calls no longer touch the
   object. On failure op may be partly filled; C_VerifyInit then frees it, which is why the error
   returns here release nothing. */
static uint32_t verify_bind(verify_op *op, slot_rec *slot, const CK_MECHANISM *m, CK_OBJECT_HANDLE handle, obj *o)
{
  CK_ULONG cls = 0, key_type = 0;
  if (ops_attr_ulong(o, CKA_CLASS, &cls, CKR_KEY_TYPE_INCONSISTENT) != CKR_OK || cls != CKO_PUBLIC_KEY)
    return CKR_KEY_TYPE_INCONSISTENT;
  /* A key without CKA_VERIFY is accepted; only one that carries the attribute with a false value
     is refused. */
  const obj_attr *verify = ops_attr(o, CKA_VERIFY);
  if (verify != NULL && !ops_attr_true(o, CKA_VERIFY))
    return CKR_KEY_TYPE_INCONSISTENT;
  const uint8_t *param = NULL;
  CK_ULONG param_len = 0;
  uint32_t rc = verify_key_params(slot, handle, o, &param, &param_len);
  if (rc != 0)
    return rc;
  if (ops_attr_ulong(o, CKA_KEY_TYPE, &key_type, CKR_KEY_TYPE_INCONSISTENT) != CKR_OK)
    return CKR_KEY_TYPE_INCONSISTENT;
  if (!is_key_cons(m->mechanism, key_type))
    return CKR_MECHANISM_INVALID;
  op->eds = eds_alloc();
  if (op->eds == NULL)
    return CKR_HOST_MEMORY;
  const obj_attr *value = ops_attr(o, CKA_VALUE);
  if (value == NULL || value->value == NULL)
    return CKR_ATTRIBUTE_TYPE_INVALID;
  if (value->len > OPS_MAX_VALUE)
    return RC_BAD_STATE;
  verify_family family = family_of(m->mechanism);
  /* Only these two mechanisms may come with a parameter. For the others a non-NULL pointer is an
     error, whatever the length says. */
  bool param_allowed = m->mechanism == CKM_GOSTR3410_WITH_GOSTR3411 || m->mechanism == CKM_GOST2012_256_WITH_HASH;
  if (m->pParameter != NULL && !param_allowed)
    return CKR_MECHANISM_PARAM_INVALID;
  CK_ULONG half = value->len / 2;
  const uint8_t *key = value->value;
  if (family == FAMILY_RSA) {
    /* For RSA the public exponent takes the place of the curve parameters: param_number looks it
       up in the same table, so of the exponents only 3, 0x2711 and 65537 are accepted. */
    const obj_attr *e = ops_attr(o, CKA_PUBLIC_EXPONENT);
    if (e != NULL && e->value != NULL && e->len <= OPS_MAX_PARAMS) {
      param = e->value;
      param_len = e->len;
    }
    memcpy(op->key, key, value->len);
    op->key_len = value->len;
    /* The mechanism is reduced to its raw form because hashing is handled by op->digest; C_Verify
       and verify_check compare against these raw values only. sig_len stays 0 for RSA, which
       switches off the exact length check. */
    op->mechanism = CKM_RSA_PKCS;
  } else if (family == FAMILY_GOST) {
    memcpy(op->key, key, value->len);
    /* Each coordinate is reversed on its own, so X stays in the first half and Y in the second;
       reversing the whole buffer would swap them. */
    ops_reverse(op->key, half);
    ops_reverse(op->key + half, half);
    op->key_len = value->len;
    /* A GOST signature is as long as the public key: 64 bytes for a 256-bit key and 128 for a
       512-bit one. The length of 128 also selects the 512-bit mechanism here and the algorithm
       number further down. */
    op->sig_len = value->len;
    op->mechanism = value->len == 128 ? CKM_GOST2012_512 : CKM_GOSTR3410;
  } else if (family == FAMILY_ECDSA) {
    if (half > ECDSA_FIELD)
      return RC_BAD_STATE;
    /* Each coordinate is reversed and placed at the end of its 72-byte slot, with zeros in front.
       For a 64-byte key half is 32, so X lands in bytes 40..71 and Y in bytes 112..143. The key
       length is then always 144, whatever the curve. */
    memset(op->key, 0, 2 * ECDSA_FIELD);
    memcpy(op->key + ECDSA_FIELD - half, key, half);
    ops_reverse(op->key + ECDSA_FIELD - half, half);
    memcpy(op->key + 2 * ECDSA_FIELD - half, key + half, half);
    ops_reverse(op->key + 2 * ECDSA_FIELD - half, half);
    op->key_len = 2 * ECDSA_FIELD;
    op->sig_len = value->len;
    op->mechanism = CKM_ECDSA;
  } else {
    return CKR_MECHANISM_INVALID;
  }
  int hash_param = 0;
  int hash_alg = hash_of(m->mechanism, &hash_param);
  if (hash_alg != 0) {
    uint8_t start[32] = {0};
    /* Only this mechanism's parameter is used, as the start vector of the hash. In the other cases
       the digest starts from zeros. */
    if (m->mechanism == CKM_GOSTR3410_WITH_GOSTR3411 && m->pParameter != NULL && m->ulParameterLen <= sizeof start)
      memcpy(start, m->pParameter, m->ulParameterLen);
    if (ops_digest_new(hash_alg, hash_param, start, &op->digest) != 0)
      return RC_BAD_STATE;
  }
  uint32_t alg = alg2lib(m->mechanism, family == FAMILY_RSA ? value->len : 0);
  /* For GOST the key length decides, not the mechanism, so the number agrees with op->mechanism
     chosen above. */
  if (family == FAMILY_GOST)
    alg = value->len == 128 ? CR_ALG_GOST3410_512 : CR_ALG_GOST3410_256;
  if (alg == 0)
    return CKR_MECHANISM_INVALID;
  int number = param_number(param, param_len);
  if (number == 0)
    return CKR_MECHANISM_PARAM_INVALID;
  int lib = eds_init(op->eds, (int)alg, number);
  return lib == CR_OK ? 0 : (uint32_t)lib;
}

/* At most one of the two is set while a verification runs; the free functions skip the other. */
static void verify_end(session_states *st)
{
  verify_state_free(&st->verify);
  mac_state_free(&st->verify_mac);
}

/* Starts either a MAC check or a signature check, never both, and leaves the session unlocked on
   every path. If binding the key fails, the new state is freed again, so the session can take
   another C_VerifyInit at once. */
CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
  session *s = NULL;
  slot_rec *slot = NULL;
  CK_RV rv = ops_init_enter(hSession, pMechanism, CKF_VERIFY, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  CK_SLOT_ID slot_id = s->slot_id;
  session_states *st = s->states;
  /* Checked before anything is allocated, so a running verification is left as it was. */
  if (st->verify != NULL || st->verify_mac != NULL)
    return slot_unlock_result(slot_id, CKR_OPERATION_ACTIVE);
  if (ops_is_mac_mechanism(pMechanism->mechanism))
    return slot_unlock_result(slot_id, mac_op_init(s, &st->verify_mac, pMechanism->mechanism, hKey, true));
  obj *o = NULL;
  uint32_t rc = ops_key_get(s, hKey, &o);
  /* A private key handle is reported as an invalid handle before any state is created; verify_bind
     checks the class attribute as well. */
  if (rc == 0 && (hKey & HANDLE_KIND_MASK) == HANDLE_PRIVATE)
    rc = CKR_KEY_HANDLE_INVALID;
  if (rc == 0) {
    st->verify = calloc(1, sizeof *st->verify);
    rc = st->verify == NULL ? CKR_HOST_MEMORY : verify_bind(st->verify, slot, pMechanism, hKey, o);
  }
  if (rc != 0)
    verify_state_free(&st->verify);
  return ops_leave(slot_id, rc);
}

/* Checks the signature against the hash (raw data for mechanisms without a host hash). */
static uint32_t verify_check(verify_op *op, const uint8_t *hash_in, uint32_t hash_len, const uint8_t *signature,
                             CK_ULONG sig_len)
{
  /* A length of 0 in op means that no exact length is known, as for RSA. C_Verify makes the same
     test before hashing, but C_VerifyFinal relies on this one. */
  if (op->sig_len != 0 && op->sig_len != sig_len)
    return CKR_SIGNATURE_LEN_RANGE;
  if (sig_len > VERIFY_BUFFER || hash_len > VERIFY_BUFFER)
    return CKR_ARGUMENTS_BAD;
  uint8_t hash[VERIFY_BUFFER];
  uint8_t sig[VERIFY_BUFFER];
  /* The hash is copied because it may be the caller's own data buffer, which must not be reversed
     in place. */
  memcpy(hash, hash_in, hash_len);
  int rc;
  if (op->mechanism == CKM_RSA_PKCS) {
    rc = eds_verify(op->eds, op->key, NULL, (int)op->key_len, 0, hash, (int)hash_len, signature, (int)sig_len);
  } else {
    /* The library gets the two halves of the signature in the opposite order from the caller's.
       For 64 bytes, 32..63 come first and then 0..31. RSA signatures are a single number and are
       passed as they are. */
    ops_exchange_halves(sig, signature, sig_len);
    /* GOST R 34.10 reads the hash as a little-endian number; ECDSA reads it big-endian, as hashed. */
    if (op->mechanism != CKM_ECDSA)
      ops_reverse(hash, hash_len);
    /* Key and signature are passed differently from RSA: the coordinates go as two pointers, each
       half of key_len long, which is 72 for ECDSA and 32 or 64 for GOST. */
    int key_half = (int)(op->key_len / 2);
    rc = eds_verify(op->eds, op->key, op->key + key_half, key_half, key_half, hash, (int)hash_len, sig,
                    (int)sig_len);
  }
  return rc == CR_OK ? 0 : (uint32_t)rc;
}

static uint32_t verify_mac(mac_op *m, const uint8_t *signature, CK_ULONG sig_len)
{
  uint8_t value[VERIFY_BUFFER];
  uint32_t n = sizeof value;
  uint32_t rc = mac_op_final(m, value, &n);
  if (rc != 0)
    return rc;
  /* The length is compared first, so secure_equal never reads past the caller's signature. A MAC
     of a different length is reported as an invalid signature, not as a length error. */
  if (n != sig_len || !secure_equal(value, signature, n))
    return CKR_SIGNATURE_INVALID;
  return 0;
}

/* The common end of a verification, good or bad: the states are freed while the slot is still
   locked, then the code is translated and the slot unlocked. Callers must not use st or op
   afterwards. */
static CK_RV verify_result(session *s, uint32_t rc)
{
  verify_end(s->states);
  return slot_unlock_result(s->slot_id, rc == 0 ? CKR_OK : err2ret((int32_t)rc, CKR_SIGNATURE_INVALID));
}

/* Locks the session and checks that a verification runs. */
static CK_RV verify_enter(CK_SESSION_HANDLE hSession, session **s)
{
  CK_RV rv = session_enter(hSession, s, NULL);
  if (rv != CKR_OK)
    return rv;
  session_states *st = (*s)->states;
  if (st == NULL || (st->verify == NULL && st->verify_mac == NULL))
    return slot_unlock_result((*s)->slot_id, CKR_OPERATION_NOT_INITIALIZED);
  return CKR_OK;
}

/* The session handle is checked before the caller's pointers, so a bad handle wins over bad
   arguments. */
static CK_RV verify_arguments(CK_SESSION_HANDLE hSession, bool ok)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (get_session(hSession) == NULL)
    return CKR_SESSION_HANDLE_INVALID;
  return ok ? CKR_OK : CKR_ARGUMENTS_BAD;
}

/* The prologue of C_Verify, C_VerifyUpdate and C_VerifyFinal: the arguments first (a refusal leaves
 * the operation running), then the session locked with a verification running. */
static CK_RV verify_open(CK_SESSION_HANDLE hSession, bool arguments_ok, session **s)
{
  CK_RV rv = verify_arguments(hSession, arguments_ok);
  return rv != CKR_OK ? rv : verify_enter(hSession, s);
}

/* Checks data and signature in one call. Once the session is locked, each path ends the operation,
   so a second attempt needs a new C_VerifyInit. */
CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
               CK_ULONG ulSignatureLen)
{
  session *s = NULL;
  CK_RV rv = verify_open(hSession, pData != NULL && pSignature != NULL, &s);
  if (rv != CKR_OK)
    return rv;
  session_states *st = s->states;
  /* C_Verify (single part) belongs right after C_VerifyInit: once parts came through C_VerifyUpdate
   * it would check the signature over those parts and its own data together, so it ends the
   * operation instead. */
  if (st->verify_mac != NULL ? st->verify_mac->updated : st->verify->updated) {
    verify_end(st);
    return slot_unlock_result(s->slot_id, CKR_OPERATION_ACTIVE);
  }
  uint32_t rc = 0;
  if (st->verify_mac != NULL) {
    rc = mac_op_update(st->verify_mac, pData, ulDataLen);
    if (rc == 0)
      rc = verify_mac(st->verify_mac, pSignature, ulSignatureLen);
    return verify_result(s, rc);
  }
  verify_op *op = st->verify;
  /* A wrong length is refused before the data is hashed. */
  if (op->sig_len != 0 && op->sig_len != ulSignatureLen)
    return verify_result(s, CKR_SIGNATURE_LEN_RANGE);
  if (op->digest != NULL) {
    /* 64 bytes hold the longest digests used here, those of SHA-512 and 512-bit Streebog. */
    uint8_t hash[64];
    uint32_t hash_len = sizeof hash;
    if (digest_update(op->digest, pData, (uint32_t)ulDataLen) != CR_OK || digest_dofinal(op->digest, hash, &hash_len) != CR_OK)
      rc = RC_BAD_STATE;
    else
      rc = verify_check(op, hash, hash_len, pSignature, ulSignatureLen);
  } else if (ulDataLen > VERIFY_BUFFER) {
    rc = CKR_ARGUMENTS_BAD;
  } else if ((op->mechanism == CKM_GOSTR3410 || op->mechanism == CKM_GOST2012_512) && ulDataLen != op->sig_len / 2) {
    rc = CKR_DATA_LEN_RANGE; /* the raw GOST mechanisms check a hash of the key's size, nothing else */
  } else {
    rc = verify_check(op, pData, (uint32_t)ulDataLen, pSignature, ulSignatureLen);
  }
  return verify_result(s, rc);
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
  session *s = NULL;
  CK_RV rv = verify_open(hSession, pPart != NULL, &s);
  if (rv != CKR_OK)
    return rv;
  session_states *st = s->states;
  uint32_t rc = 0;
  if (st->verify_mac != NULL)
    rc = mac_op_update(st->verify_mac, pPart, ulPartLen);
  else if (st->verify->digest == NULL)
    rc = CKR_FUNCTION_FAILED;
  else if (digest_update(st->verify->digest, pPart, (uint32_t)ulPartLen) != CR_OK)
    rc = RC_BAD_STATE;
  /* A failed part ends the operation, since the digest or MAC no longer stands for the whole
     message. */
  if (rc != 0)
    return verify_result(s, rc);
  /* Marked only after the part was taken in; C_Verify reads the flag to refuse a single-part call
     from then on. */
  if (st->verify_mac != NULL)
    st->verify_mac->updated = true;
  else
    st->verify->updated = true;
  return slot_unlock_result(s->slot_id, CKR_OK);
}

/* Compares the signature with what the C_VerifyUpdate calls collected. Without any such call, the
   check runs over an empty message. Once the session is locked, the operation ends whatever the
   result. */
CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen)
{
  session *s = NULL;
  CK_RV rv = verify_open(hSession, pSignature != NULL, &s);
  if (rv != CKR_OK)
    return rv;
  session_states *st = s->states;
  if (st->verify_mac != NULL)
    return verify_result(s, verify_mac(st->verify_mac, pSignature, ulSignatureLen));
  verify_op *op = st->verify;
  /* Without a host hash there is nothing to check the signature against. */
  if (op->digest == NULL)
    return verify_result(s, CKR_FUNCTION_FAILED);
  uint8_t hash[64];
  uint32_t hash_len = sizeof hash;
  /* Finishing the digest consumes its state, which is fine because verify_result frees it on both
     outcomes. */
  if (digest_dofinal(op->digest, hash, &hash_len) != CR_OK)
    return verify_result(s, RC_BAD_STATE);
  return verify_result(s, verify_check(op, hash, hash_len, pSignature, ulSignatureLen));
}
