/* The attributes every object of a class answers (storage objects, data objects, certificates, keys
 * and domain parameters), given to an object that lacks them with the value that holds for this
 * module: clients read them from every object they list, and skip or refuse an object that has
 * none.
 *
 * Such an attribute is marked implied: it describes the object but is never written to the token,
 * so a key-info record keeps its room and the values follow the module, not an old record. A
 * value a caller sets replaces it like any other attribute and is stored. */
#include <string.h>

#include "module/src/mech.h"
#include "module/src/objects.h"

/* How the value of a missing attribute is made. */
typedef enum objdefaults_kind {
  OBJDEFAULTS_FALSE,
  OBJDEFAULTS_TRUE,
  OBJDEFAULTS_EMPTY,          /* a byte string of length 0: "none" (CKA_ID, CKA_LABEL, dates ...) */
  OBJDEFAULTS_ZERO,           /* the CK_ULONG 0 */
  OBJDEFAULTS_LIKE_TOKEN,     /* CK_BBOOL: the object's CKA_TOKEN, the module's rule for CKA_PRIVATE */
  OBJDEFAULTS_LIKE_ENCRYPT,   /* CK_BBOOL: the object's CKA_ENCRYPT (secret keys sign and verify MACs with it) */
  OBJDEFAULTS_GEN_MECHANISM,  /* CK_ULONG: the mechanism that made a key on the token, else unavailable */
  OBJDEFAULTS_SHA1,           /* CK_ULONG: CKM_SHA_1 */
} objdefaults_kind;

typedef struct objdefaults_row {
  CK_ATTRIBUTE_TYPE type;
  objdefaults_kind kind;
} objdefaults_row;

/* Every storage object: data objects, certificates, keys, domain parameters. */
static const objdefaults_row STORAGE_ROWS[] = {
  {CKA_TOKEN, OBJDEFAULTS_FALSE},      {CKA_PRIVATE, OBJDEFAULTS_LIKE_TOKEN}, {CKA_MODIFIABLE, OBJDEFAULTS_TRUE},
  {CKA_LABEL, OBJDEFAULTS_EMPTY},      {CKA_DESTROYABLE, OBJDEFAULTS_TRUE},
};

static const objdefaults_row DATA_ROWS[] = {
  {CKA_COPYABLE, OBJDEFAULTS_TRUE}, {CKA_APPLICATION, OBJDEFAULTS_EMPTY}, {CKA_OBJECT_ID, OBJDEFAULTS_EMPTY},
  {CKA_VALUE, OBJDEFAULTS_EMPTY},
};

static const objdefaults_row CERTIFICATE_ROWS[] = {
  {CKA_COPYABLE, OBJDEFAULTS_TRUE},         {CKA_TRUSTED, OBJDEFAULTS_FALSE},
  {CKA_CERTIFICATE_CATEGORY, OBJDEFAULTS_ZERO}, {CKA_START_DATE, OBJDEFAULTS_EMPTY},
  {CKA_END_DATE, OBJDEFAULTS_EMPTY},        {CKA_PUBLIC_KEY_INFO, OBJDEFAULTS_EMPTY},
  {CKA_SUBJECT, OBJDEFAULTS_EMPTY},         {CKA_ID, OBJDEFAULTS_EMPTY},
  {CKA_ISSUER, OBJDEFAULTS_EMPTY},          {CKA_SERIAL_NUMBER, OBJDEFAULTS_EMPTY},
  {CKA_URL, OBJDEFAULTS_EMPTY},             {CKA_HASH_OF_SUBJECT_PUBLIC_KEY, OBJDEFAULTS_EMPTY},
  {CKA_HASH_OF_ISSUER_PUBLIC_KEY, OBJDEFAULTS_EMPTY}, {CKA_JAVA_MIDP_SECURITY_DOMAIN, OBJDEFAULTS_ZERO},
  {CKA_NAME_HASH_ALGORITHM, OBJDEFAULTS_SHA1},
};

/* Every key. The module copies no key (C_CopyObject refuses them). */
static const objdefaults_row KEY_ROWS[] = {
  {CKA_COPYABLE, OBJDEFAULTS_FALSE}, {CKA_ID, OBJDEFAULTS_EMPTY},   {CKA_START_DATE, OBJDEFAULTS_EMPTY},
  {CKA_END_DATE, OBJDEFAULTS_EMPTY}, {CKA_DERIVE, OBJDEFAULTS_FALSE}, {CKA_LOCAL, OBJDEFAULTS_FALSE},
  {CKA_KEY_GEN_MECHANISM, OBJDEFAULTS_GEN_MECHANISM},
};

/* A public key verifies unless it says otherwise; it encrypts and wraps nothing here. */
static const objdefaults_row PUBLIC_KEY_ROWS[] = {
  {CKA_SUBJECT, OBJDEFAULTS_EMPTY},  {CKA_ENCRYPT, OBJDEFAULTS_FALSE}, {CKA_VERIFY, OBJDEFAULTS_TRUE},
  {CKA_VERIFY_RECOVER, OBJDEFAULTS_FALSE}, {CKA_WRAP, OBJDEFAULTS_FALSE}, {CKA_TRUSTED, OBJDEFAULTS_FALSE},
  {CKA_PUBLIC_KEY_INFO, OBJDEFAULTS_EMPTY},
};

/* Private keys live on the token and never leave it. */
static const objdefaults_row PRIVATE_KEY_ROWS[] = {
  {CKA_SUBJECT, OBJDEFAULTS_EMPTY},       {CKA_SENSITIVE, OBJDEFAULTS_TRUE},
  {CKA_DECRYPT, OBJDEFAULTS_FALSE},       {CKA_SIGN, OBJDEFAULTS_FALSE},
  {CKA_SIGN_RECOVER, OBJDEFAULTS_FALSE},  {CKA_UNWRAP, OBJDEFAULTS_FALSE},
  {CKA_EXTRACTABLE, OBJDEFAULTS_FALSE},   {CKA_ALWAYS_SENSITIVE, OBJDEFAULTS_TRUE},
  {CKA_NEVER_EXTRACTABLE, OBJDEFAULTS_TRUE}, {CKA_WRAP_WITH_TRUSTED, OBJDEFAULTS_FALSE},
  {CKA_ALWAYS_AUTHENTICATE, OBJDEFAULTS_FALSE}, {CKA_PUBLIC_KEY_INFO, OBJDEFAULTS_EMPTY},
};

/* What the operations allow a secret key that does not say: encryption and decryption only when
 * set, MACs with a key that encrypts, no wrapping, no extraction. */
static const objdefaults_row SECRET_KEY_ROWS[] = {
  {CKA_SENSITIVE, OBJDEFAULTS_TRUE},      {CKA_ENCRYPT, OBJDEFAULTS_FALSE},
  {CKA_DECRYPT, OBJDEFAULTS_FALSE},       {CKA_SIGN, OBJDEFAULTS_LIKE_ENCRYPT},
  {CKA_VERIFY, OBJDEFAULTS_LIKE_ENCRYPT}, {CKA_WRAP, OBJDEFAULTS_FALSE},
  {CKA_UNWRAP, OBJDEFAULTS_FALSE},        {CKA_EXTRACTABLE, OBJDEFAULTS_FALSE},
  {CKA_WRAP_WITH_TRUSTED, OBJDEFAULTS_FALSE}, {CKA_TRUSTED, OBJDEFAULTS_FALSE},
};

static const objdefaults_row DOMAIN_ROWS[] = {
  {CKA_COPYABLE, OBJDEFAULTS_TRUE},
  {CKA_LOCAL, OBJDEFAULTS_FALSE},
};

typedef struct objdefaults_set {
  const objdefaults_row *rows;
  size_t count;
} objdefaults_set;

#define OBJDEFAULTS_SET(rows) {rows, sizeof rows / sizeof rows[0]}

static CK_MECHANISM_TYPE objdefaults_gen_mechanism(const obj *o)
{
  bool local = false;
  CK_ULONG cls = 0, key_type = 0;
  if (obj_get_bool(o, attr_index(CKA_LOCAL), false, &local) != 0 || !local ||
      obj_get_ulong(o, ATTR_CLASS, &cls) != 0 || (cls != CKO_PRIVATE_KEY && cls != CKO_PUBLIC_KEY) ||
      obj_get_ulong(o, ATTR_KEY_TYPE, &key_type) != 0)
    return CK_UNAVAILABLE_INFORMATION;
  /* Key pairs are the only keys the token makes. */
  if (key_type == CKK_GOSTR3410)
    return CKM_GOSTR3410_KEY_PAIR_GEN;
  if (key_type == CKK_GOSTR3410_512)
    return CKM_GOST2012_512_KEY_PAIR_GEN;
  return CK_UNAVAILABLE_INFORMATION;
}

static uint32_t objdefaults_apply(obj *o, const objdefaults_row *row)
{
  int index = attr_index(row->type);
  if (index < 0 || o->slots[index] != NULL)
    return 0;
  CK_BBOOL flag = CK_FALSE;
  CK_ULONG number = 0;
  bool value = false;
  const void *data = &flag;
  CK_ULONG len = sizeof flag;
  uint32_t rc = 0;
  switch (row->kind) {
  case OBJDEFAULTS_TRUE: flag = CK_TRUE; break;
  case OBJDEFAULTS_FALSE: break;
  case OBJDEFAULTS_EMPTY: data = NULL; len = 0; break;
  case OBJDEFAULTS_LIKE_TOKEN:
  case OBJDEFAULTS_LIKE_ENCRYPT:
    rc = obj_get_bool(o, row->kind == OBJDEFAULTS_LIKE_TOKEN ? ATTR_TOKEN : attr_index(CKA_ENCRYPT), false, &value);
    flag = value ? CK_TRUE : CK_FALSE;
    break;
  case OBJDEFAULTS_ZERO:
  case OBJDEFAULTS_GEN_MECHANISM:
  case OBJDEFAULTS_SHA1:
    number = row->kind == OBJDEFAULTS_SHA1 ? CKM_SHA_1
             : row->kind == OBJDEFAULTS_GEN_MECHANISM ? objdefaults_gen_mechanism(o) : 0;
    data = &number;
    len = sizeof number;
    break;
  }
  if (rc != 0)
    return 0; /* a malformed attribute to copy from: leave the other one out */
  rc = int_attr_set_value(o, index, data, len);
  if (rc == 0)
    o->slots[index]->implied = true;
  return rc;
}

static uint32_t objdefaults_apply_set(obj *o, objdefaults_set set)
{
  for (size_t i = 0; i < set.count; ++i) {
    uint32_t rc = objdefaults_apply(o, &set.rows[i]);
    if (rc != 0)
      return rc;
  }
  return 0;
}

uint32_t objdefaults_fill(obj *o)
{
  CK_ULONG cls = 0;
  if (o == NULL || obj_get_ulong(o, ATTR_CLASS, &cls) != 0)
    return 0; /* no class yet: a key read from its record gets its class from the key pair first */
  objdefaults_set by_class[2] = {{NULL, 0}, {NULL, 0}};
  switch (cls) {
  case CKO_DATA: by_class[0] = (objdefaults_set)OBJDEFAULTS_SET(DATA_ROWS); break;
  case CKO_CERTIFICATE: by_class[0] = (objdefaults_set)OBJDEFAULTS_SET(CERTIFICATE_ROWS); break;
  case CKO_PUBLIC_KEY:
    by_class[0] = (objdefaults_set)OBJDEFAULTS_SET(PUBLIC_KEY_ROWS);
    by_class[1] = (objdefaults_set)OBJDEFAULTS_SET(KEY_ROWS);
    break;
  case CKO_PRIVATE_KEY:
    by_class[0] = (objdefaults_set)OBJDEFAULTS_SET(PRIVATE_KEY_ROWS);
    by_class[1] = (objdefaults_set)OBJDEFAULTS_SET(KEY_ROWS);
    break;
  case CKO_SECRET_KEY:
    by_class[0] = (objdefaults_set)OBJDEFAULTS_SET(SECRET_KEY_ROWS);
    by_class[1] = (objdefaults_set)OBJDEFAULTS_SET(KEY_ROWS);
    break;
  case CKO_DOMAIN_PARAMETERS: by_class[0] = (objdefaults_set)OBJDEFAULTS_SET(DOMAIN_ROWS); break;
  default: return 0; /* hardware features and placeholders are no storage objects */
  }
  /* Class rows first: CKA_SIGN and CKA_VERIFY of a secret key follow its CKA_ENCRYPT, which they
   * may fill; CKA_PRIVATE follows CKA_TOKEN, filled by the storage rows before it. */
  uint32_t rc = objdefaults_apply_set(o, by_class[0]);
  if (rc == 0)
    rc = objdefaults_apply_set(o, by_class[1]);
  if (rc == 0)
    rc = objdefaults_apply_set(o, (objdefaults_set)OBJDEFAULTS_SET(STORAGE_ROWS));
  return rc;
}

/* One attribute of a new key pair: the half that lacks it takes the other's; both given must agree,
 * because the token keeps one record for the pair and both halves are read back from it. */
static uint32_t objdefaults_share(obj *priv, obj *pub, int index)
{
  const obj_attr *a = priv->slots[index], *b = pub->slots[index];
  if (a != NULL && b != NULL)
    return a->len == b->len && (a->len == 0 || memcmp(a->value, b->value, a->len) == 0) ? 0
                                                                                       : CKR_TEMPLATE_INCONSISTENT;
  if (a == NULL && b == NULL)
    return 0;
  const obj_attr *from = a != NULL ? a : b;
  return int_attr_set_value(a != NULL ? pub : priv, index, from->value, from->len);
}

uint32_t objdefaults_share_pair(obj *priv, obj *pub)
{
  uint32_t rc = objdefaults_share(priv, pub, ATTR_ID);
  if (rc == 0)
    rc = objdefaults_share(priv, pub, ATTR_LABEL);
  return rc;
}
