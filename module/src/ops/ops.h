/* Per-session cryptographic operation states, the binding of secret keys to operations and the
 * helpers the operation functions share (attribute reads of key objects, token access, generators). */
#ifndef DIDAVO_OPS_OPS_H
#define DIDAVO_OPS_OPS_H

#include <stdbool.h>
#include <stdint.h>

#include <stddef.h>

#include "modcrypto/object.h"
#include "module/src/mech.h"
#include "module/src/objects.h"
#include "module/src/p11.h"
#include "module/src/sessions.h"
#include "module/src/slots.h"

#define OPS_MAX_VALUE 512
#define OPS_MAX_PARAMS 128
#define OPS_PRNG_MAX_DRAW 0xA00000u
#define OPS_CHALLENGE_LEN 48

#define CKM_VENDOR_KEY_TRANSPORT_SEND 0xA3A00051UL
#define CKM_VENDOR_KEY_TRANSPORT_RECEIVE 0xA3A00052UL
#define CKM_VENDOR_WRAP_RANDOM_UKM 0xA3A00071UL
#define CKM_GOST2012_512 0xD4321006UL
#define CKM_GOST2012_DERIVE 0xD4321007UL
#define CKM_GOST2012_256_WITH_HASH 0xD4321008UL
#define CKM_GOST2012_512_WITH_HASH 0xD4321009UL
#define CKM_GOST2012_PUBLIC_OF_TOKEN_KEY 0xD432100AUL
#define CKM_STREEBOG256 0xD4321012UL
#define CKM_STREEBOG512 0xD4321013UL
#define CKM_MAGMA_KEY_GEN 0xA3A00014UL
#define CKM_KUZNYECHIK_KEY_GEN 0xD4321019UL
#define CKA_KEY_MESHING CKA_HAS_RESET

/* The key of a cipher operation as the crypto library knows it. */
typedef struct op_key {
  uint32_t alg;
  uint32_t mode;
  uint32_t param;
  int32_t key_type;
  int32_t key_id;
  bool owned;          /* imported for this operation: deleted with the state */
  bool mac;            /* a MAC key was derived for the encrypt-and-MAC mechanisms */
  int32_t mac_key_type;
  int32_t mac_key_id;
} op_key;

/* The counter of CKM_AES_CTR with CK_AES_CTR_PARAMS: the last `bits` bits of the counter block count
 * on their own, the bits above them never change, and no counter value is used twice. */
typedef struct ctr_counter {
  uint32_t bits;            /* 0: the raw 16-byte IV, whose whole block is the counter */
  uint8_t block[16];        /* the counter block the cipher was last started from */
  uint64_t before_wrap;     /* blocks the cipher may start before the counter bits wrap (saturated) */
  uint64_t fresh;           /* counter values never used yet (saturated) */
  uint32_t block_used;      /* bytes of the current key-stream block already used */
} ctr_counter;

typedef struct cipher_op {
  cr_handle_t *cipher;
  cr_handle_t *mac;
  op_key key;
  uint8_t *iv;
  uint32_t iv_len;
  uint32_t mac_len;
  bool updated; /* data arrived in parts: only the final call may end the operation */
  uint32_t block;       /* ECB and CBC: the cipher's block size, whole blocks only; 0 for the stream modes */
  uint8_t tail[16];     /* the last part's bytes that filled no whole block yet */
  uint32_t tail_len;
  ctr_counter ctr;
} cipher_op;

typedef struct digest_op {
  cr_handle_t *digest;
  CK_ULONG len;
  bool updated; /* data arrived in parts: only C_DigestFinal may end the operation */
} digest_op;

typedef struct gen_state {
  cr_handle_t *gen;
  uint64_t count;
} gen_state;

/* MAC signing or verification. */
typedef struct mac_op {
  CK_MECHANISM_TYPE mechanism;
  cr_handle_t *mac;
  uint32_t alg;
  uint32_t param;
  int32_t key_type;
  bool owned;
  int32_t key_id;
  CK_ULONG mac_len;
  bool updated; /* data arrived in parts: only the final call may end the operation */
} mac_op;

/* Signing with a key of the token. */
typedef struct sign_op {
  CK_MECHANISM_TYPE mechanism; /* as performed */
  CK_ULONG key_index;
  cr_handle_t *digest;
  uint8_t *data;
  CK_ULONG data_len;
  CK_ULONG sig_len;
  bool updated; /* data arrived in parts: only C_SignFinal may end the operation */
} sign_op;

typedef struct verify_op {
  CK_MECHANISM_TYPE mechanism; /* as performed */
  uint8_t key[OPS_MAX_VALUE];
  CK_ULONG key_len;
  cr_handle_t *digest;
  cr_handle_t *eds;
  CK_ULONG sig_len; /* 0: any */
  bool updated; /* data arrived in parts: only C_VerifyFinal may end the operation */
} verify_op;

struct session_states {
  cipher_op *encrypt;
  cipher_op *decrypt;
  digest_op *digest;
  mac_op *sign_mac;
  mac_op *verify_mac;
  sign_op *sign;
  verify_op *verify;
  gen_state *keygen;
  gen_state *ivgen;
};

/* A secret-key object's key: its value, or the crypto library's key id and size. */
typedef struct secret_key {
  CK_KEY_TYPE type;
  const uint8_t *value; /* NULL when the value lives only in the library */
  CK_ULONG value_len;
  int32_t lib_id;
  CK_ULONG bits;
  const uint8_t *params; /* CKA_GOST28147_PARAMS, or NULL */
  CK_ULONG params_len;
  bool meshing;
} secret_key;

/* The session's operation states, created on first use (NULL: out of memory). */
session_states *ops_states(session *s);

/* Attribute reads of an object. */
const obj_attr *ops_attr(const obj *o, CK_ATTRIBUTE_TYPE type);
bool ops_attr_true(const obj *o, CK_ATTRIBUTE_TYPE type);
/* The value of an 8-byte attribute: absent CKR_ATTRIBUTE_TYPE_INVALID, another length `bad_len`. */
CK_RV ops_attr_ulong(const obj *o, CK_ATTRIBUTE_TYPE type, CK_ULONG *value, CK_RV bad_len);
/* A template that names the key's value or its length, which only the mechanism may set: a key made
 * by generation, unwrapping or derivation must hold what the mechanism produced, nothing else. */
bool ops_template_sets_value(const obj *o);
/* Initialised module, known session, its slot present: CKR_OK or the first failure. */
CK_RV ops_session_check(CK_SESSION_HANDLE handle);
/* Locks the session's slot and makes its operation states (and, with need_token, checks for a
 * token); on CKR_OK the slot lock is held. */
CK_RV ops_enter(CK_SESSION_HANDLE handle, bool need_token, session **s, slot_rec **slot);
/* Releases the slot lock taken by ops_enter and turns the operation's result code into the call's
 * result. */
CK_RV ops_leave(CK_SLOT_ID slot_id, uint32_t rc);
/* The key object of an operation: a handle that names no object is an invalid key handle. */
uint32_t ops_key_get(session *s, CK_OBJECT_HANDLE handle, obj **out);
/* The common start of the init functions: a mechanism offered for the operation, then ops_enter. */
CK_RV ops_init_enter(CK_SESSION_HANDLE handle, const CK_MECHANISM *mechanism, CK_FLAGS operation, session **s,
                     slot_rec **slot);
/* The one parameter-set attribute of a public or private key (CKA_EC_PARAMS, CKA_GOSTR3410_PARAMS
 * or the 512-bit one), with the count of those present. */
const obj_attr *ops_param_attr(const obj *o, int *count);
/* The token of the slot when it is connected, else NULL. */
sc_card *ops_card(slot_rec *slot);
/* Reverses a byte string in place. */
void ops_reverse(uint8_t *bytes, CK_ULONG len);
/* out = second half of `in`, then its first half (GOST signatures cross the interface so). */
void ops_exchange_halves(uint8_t *out, const uint8_t *in, CK_ULONG len);
/* Random bytes of the system's generator. */
uint32_t ops_system_random(uint8_t *out, size_t len);

/* Key binding. */
uint32_t copy_key(op_key *key, CK_MECHANISM_TYPE mechanism, const uint8_t *param, CK_ULONG param_len,
                  CK_ULONG bits, int32_t lib_id, bool mac, bool meshing);
uint32_t import_key(op_key *key, CK_MECHANISM_TYPE mechanism, const uint8_t *param, CK_ULONG param_len,
                    const uint8_t *value, CK_ULONG value_len, bool mac, bool meshing);
uint32_t cipher_state_init(cipher_op *state, const uint8_t *iv, CK_ULONG iv_len);
void cipher_state_free(cipher_op **field);
/* CKM_AES_CTR with CK_AES_CTR_PARAMS: checks the counter width and starts the cipher at the counter
 * block; ctr_run enciphers (or deciphers) the next bytes, refusing with CKR_DATA_LEN_RANGE, before any
 * byte, data that would use a counter value a second time. */
uint32_t ctr_start(cipher_op *state, const CK_AES_CTR_PARAMS *params);
uint32_t ctr_run(cipher_op *state, const uint8_t *in, CK_ULONG len, uint8_t *out, CK_ULONG *produced);
uint32_t digest_state_init(digest_op *state, CK_MECHANISM_TYPE mechanism, const uint8_t *start, CK_ULONG len);
void digest_state_free(digest_op **field);
uint32_t prng_state_challenge(gen_state **field, sc_card *token, CK_ULONG n, uint8_t *out);
void gen_state_free(gen_state **field);
void mac_state_free(mac_op **field);
void sign_state_free(sign_op **field);
void verify_state_free(verify_op **field);

/* Crypto library code to an internal code: the usage limit becomes CKR_EXCEEDED_MAX_ITERATIONS. */
uint32_t ops_lib_code(int code);

/* Reads a secret key for a cipher or MAC operation under `mechanism` (the class, usage and key-size
 * checks are the caller's). */
CK_RV ops_secret_key(const obj *o, CK_MECHANISM_TYPE mechanism, secret_key *key);

/* MAC operations shared by signing and verification. */
bool ops_is_mac_mechanism(CK_MECHANISM_TYPE mechanism);
CK_RV mac_op_init(session *s, mac_op **field, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key, bool verify);
uint32_t mac_import_key(mac_op *state, CK_MECHANISM_TYPE mechanism, const uint8_t *oid, CK_ULONG oid_len,
                        const uint8_t *value, CK_ULONG value_len, bool meshing);
uint32_t mac_op_update(mac_op *state, const uint8_t *data, CK_ULONG len);
uint32_t mac_op_final(mac_op *state, uint8_t *out, uint32_t *out_len);

/* Token-key parameters: key size (256 or 512) of a key slot. */
uint32_t ops_token_key_bits(sc_card *card, CK_ULONG key_index, uint32_t *param_code, uint32_t *bits);

/* Digest object of a library algorithm and parameter with a zero start vector. */
uint32_t ops_digest_new(int algorithm, int param, const uint8_t *start, cr_handle_t **out);

/* Structured-data signing on the token. */
uint32_t sign_asn01_data(sc_card *card, CK_ULONG key_index, CK_MECHANISM_TYPE hash_mechanism,
                         const uint8_t *data, CK_ULONG len, uint8_t *sig, uint32_t *sig_len);

/* The key-generation mechanism a key of this type is made under, 0 for none. */
CK_MECHANISM_TYPE ops_keygen_mechanism(CK_KEY_TYPE type);
/* The crypto library's key type for a PKCS#11 key type, -1 for none. */
int32_t ops_lib_key_type(CK_KEY_TYPE type);

/* Destroys an object the operation made and never handed out. */
void ops_drop_object(obj *o);

#endif
