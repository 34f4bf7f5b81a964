#include "module/src/mech.h"

#include <string.h>

#include "module/src/frame.h"
#include "module/src/slots.h"

#define HW 0x1UL
#define ED (CKF_ENCRYPT | CKF_DECRYPT)
#define SV (CKF_SIGN | CKF_VERIFY)
#define HW_SV (HW | CKF_SIGN | CKF_VERIFY)
#define HW_PAIR (HW | CKF_GENERATE_KEY_PAIR)

const mech_row mechanism_list[MECHANISM_COUNT] = {
  {CKM_PKCS5_PBKD2, 168, 512, CKF_GENERATE},
  {CKM_DES3_KEY_GEN, 168, 168, CKF_GENERATE},
  {CKM_AES_KEY_GEN, 128, 256, CKF_GENERATE},
  {CKM_GOST28147_KEY_GEN, 256, 256, CKF_GENERATE},
  {0xA3A00014, 256, 256, CKF_GENERATE},
  {0xD4321019, 256, 256, CKF_GENERATE},
  {0xA3A00011, 256, 256, ED},
  {0xA3A00012, 256, 256, ED},
  {CKM_GOST28147_MAC, 256, 256, SV},
  {CKM_GOST28147_KEY_WRAP, 256, 256, CKF_WRAP | CKF_UNWRAP},
  {0xA3A00071, 256, 256, CKF_WRAP | CKF_UNWRAP},
  {0xA3A00031, 256, 256, CKF_ENCRYPT},
  {0xA3A00032, 256, 256, CKF_ENCRYPT},
  {0xA3A00041, 256, 256, CKF_DECRYPT},
  {0xA3A00042, 256, 256, CKF_DECRYPT},
  {0xD4321020, 256, 256, ED},
  {0xD4321021, 256, 256, ED},
  {0xD4321022, 256, 256, ED},
  {0xD4321023, 256, 256, ED},
  {0xD4321024, 256, 256, SV},
  {0xA3A00021, 256, 256, ED},
  {0xA3A00033, 256, 256, CKF_ENCRYPT},
  {0xA3A00034, 256, 256, CKF_ENCRYPT},
  {0xA3A00035, 256, 256, CKF_ENCRYPT},
  {0xA3A00036, 256, 256, CKF_ENCRYPT},
  {0xA3A00037, 256, 256, CKF_ENCRYPT},
  {0xA3A00043, 256, 256, CKF_DECRYPT},
  {0xA3A00044, 256, 256, CKF_DECRYPT},
  {0xA3A00045, 256, 256, CKF_DECRYPT},
  {0xA3A00046, 256, 256, CKF_DECRYPT},
  {0xA3A00047, 256, 256, CKF_DECRYPT},
  {0xD432101B, 256, 256, ED},
  {0xD432101C, 256, 256, ED},
  {0xD432101D, 256, 256, ED},
  {0xD432101E, 256, 256, ED},
  {0xD432101F, 256, 256, SV},
  {0xA3A00022, 256, 256, ED},
  {0xA3A00038, 256, 256, CKF_ENCRYPT},
  {0xA3A00039, 256, 256, CKF_ENCRYPT},
  {0xA3A0003A, 256, 256, CKF_ENCRYPT},
  {0xA3A0003B, 256, 256, CKF_ENCRYPT},
  {0xA3A0003C, 256, 256, CKF_ENCRYPT},
  {0xA3A00048, 256, 256, CKF_DECRYPT},
  {0xA3A00049, 256, 256, CKF_DECRYPT},
  {0xA3A0004A, 256, 256, CKF_DECRYPT},
  {0xA3A0004B, 256, 256, CKF_DECRYPT},
  {0xA3A0004C, 256, 256, CKF_DECRYPT},
  {CKM_AES_ECB, 256, 256, ED},
  {CKM_AES_CBC, 256, 256, ED},
  {CKM_AES_CTR, 256, 256, ED},
  {CKM_AES_CFB64, 256, 256, ED},
  {CKM_AES_OFB, 256, 256, ED},
  {CKM_DES3_ECB, 192, 192, ED},
  {CKM_DES3_CBC, 192, 192, ED},
  {CKM_GOSTR3411, 0, 0, CKF_DIGEST},
  {0xD4321012, 0, 0, CKF_DIGEST},
  {0xD4321013, 0, 0, CKF_DIGEST},
  {CKM_MD2, 0, 0, CKF_DIGEST},
  {CKM_MD5, 0, 0, CKF_DIGEST},
  {CKM_SHA_1, 0, 0, CKF_DIGEST},
  {CKM_SHA224, 0, 0, CKF_DIGEST},
  {CKM_SHA256, 0, 0, CKF_DIGEST},
  {CKM_SHA384, 0, 0, CKF_DIGEST},
  {CKM_SHA512, 0, 0, CKF_DIGEST},
  {CKM_GOSTR3411_HMAC, 0, 0, SV},
  {0xD4321014, 0, 0, SV},
  {0xD4321015, 0, 0, SV},
  {CKM_MD2_HMAC, 0, 0, SV},
  {CKM_MD5_HMAC, 0, 0, SV},
  {CKM_SHA_1_HMAC, 0, 0, SV},
  {CKM_SHA224_HMAC, 0, 0, SV},
  {CKM_SHA256_HMAC, 0, 0, SV},
  {CKM_SHA384_HMAC, 0, 0, SV},
  {CKM_SHA512_HMAC, 0, 0, SV},
  {CKM_ECDSA, 192, 521, CKF_VERIFY},
  {CKM_ECDSA_SHA1, 192, 521, CKF_VERIFY},
  {CKM_ECDSA_SHA224, 192, 521, CKF_VERIFY},
  {CKM_ECDSA_SHA256, 192, 521, CKF_VERIFY},
  {CKM_ECDSA_SHA384, 192, 521, CKF_VERIFY},
  {CKM_ECDSA_SHA512, 192, 521, CKF_VERIFY},
  {CKM_GOSTR3410_KEY_PAIR_GEN, 256, 256, HW_PAIR},
  {CKM_GOSTR3410, 256, 256, HW_SV},
  {CKM_GOSTR3410_WITH_GOSTR3411, 256, 256, HW_SV},
  {CKM_GOSTR3410_KEY_PAIR_GEN, 256, 256, HW_PAIR},
  {CKM_GOSTR3410, 256, 256, HW_SV},
  {0xA3A00063, 256, 256, HW | CKF_SIGN},
  {0xA3A00061, 256, 256, HW | CKF_SIGN},
  {CKM_GOSTR3410_WITH_GOSTR3411, 256, 256, HW_SV},
  {0xD4321005, 512, 512, HW_PAIR},
  {0xD4321006, 512, 512, HW_SV},
  {0xA3A00064, 512, 512, HW | CKF_SIGN},
  {0xA3A00062, 512, 512, HW | CKF_SIGN},
  {0xD4321008, 256, 256, HW_SV},
  {0xD4321009, 512, 512, HW_SV},
  {0xD4321008, 256, 256, HW_SV},
  {0xD4321009, 512, 512, HW_SV},
  {0xD432100A, 192, 521, CKF_DERIVE},
  {0xD4321007, 0, 0, CKF_DERIVE},
  {0xA3A00051, 256, 512, CKF_DERIVE},
  {0xA3A00052, 256, 512, CKF_DERIVE},
  {CKM_RSA_PKCS, 512, 2048, CKF_VERIFY},
  {CKM_SHA1_RSA_PKCS, 512, 2048, CKF_VERIFY},
  {CKM_SHA256_RSA_PKCS, 512, 2048, CKF_VERIFY},
  {CKM_SHA384_RSA_PKCS, 512, 2048, CKF_VERIFY},
  {CKM_SHA512_RSA_PKCS, 512, 2048, CKF_VERIFY},
  {0xFFFFFFFF, 0, 0, 0},
};

uint32_t *const mechanism_list_cnt = &mechanism_cnt;

const mech_row *mech_find(CK_MECHANISM_TYPE type)
{
  for (uint32_t i = *mechanism_list_cnt; i-- > 0;)
    if (mechanism_list[i].type == type)
      return &mechanism_list[i];
  return NULL;
}

const mech_row *mech_first(CK_MECHANISM_TYPE type)
{
  for (uint32_t i = 0; i < *mechanism_list_cnt; ++i)
    if (mechanism_list[i].type == type)
      return &mechanism_list[i];
  return NULL;
}

CK_RV mech_check(CK_MECHANISM_TYPE type, CK_FLAGS operation)
{
  const mech_row *row = mech_find(type);
  return row != NULL && (row->flags & operation) == operation ? CKR_OK : CKR_MECHANISM_INVALID;
}

static bool in_range(CK_MECHANISM_TYPE m, CK_MECHANISM_TYPE lo, CK_MECHANISM_TYPE hi)
{
  return m >= lo && m <= hi;
}

static bool in_list(CK_MECHANISM_TYPE m, const CK_MECHANISM_TYPE *list, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    if (list[i] == m)
      return true;
  return false;
}
#define IN(m, ...) in_list((m), (const CK_MECHANISM_TYPE[]){__VA_ARGS__}, \
                           sizeof((const CK_MECHANISM_TYPE[]){__VA_ARGS__}) / sizeof(CK_MECHANISM_TYPE))

static bool is_rsa(CK_MECHANISM_TYPE m)
{
  return IN(m, CKM_RSA_PKCS, CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS);
}
static bool is_des3(CK_MECHANISM_TYPE m)
{
  return in_range(m, 0x131, 0x138) || IN(m, 0x1102, 0x1103);
}
static bool is_aes(CK_MECHANISM_TYPE m)
{
  return in_range(m, 0x1080, 0x108B) || IN(m, 0x1104, 0x1105) || in_range(m, 0x2104, 0x2108);
}
static bool is_gost28147(CK_MECHANISM_TYPE m)
{
  return IN(m, 0xA3A00011, 0xA3A00012, 0xA3A00031, 0xA3A00032, 0xA3A00041, 0xA3A00042, 0xA3A00071);
}
static bool is_magma(CK_MECHANISM_TYPE m)
{
  return IN(m, 0xA3A00014, 0xA3A00015, 0xA3A00021) || in_range(m, 0xA3A00033, 0xA3A00037) ||
         in_range(m, 0xA3A00043, 0xA3A00047) || in_range(m, 0xD4321020, 0xD4321024);
}
static bool is_kuznyechik(CK_MECHANISM_TYPE m)
{
  return m == 0xA3A00022 || in_range(m, 0xA3A00038, 0xA3A0003C) || in_range(m, 0xA3A00048, 0xA3A0004C) ||
         in_range(m, 0xD4321019, 0xD432101F);
}
static bool is_gost512(CK_MECHANISM_TYPE m)
{
  return IN(m, 0xA3A00051, 0xA3A00052, 0xA3A00062, 0xA3A00064, 0xD4321005, 0xD4321006, 0xD4321007,
            0xD4321009);
}
static bool is_gost256_2012(CK_MECHANISM_TYPE m)
{
  return IN(m, 0xA3A00061, 0xA3A00063, 0xD4321008);
}

uint32_t alg2lib(CK_MECHANISM_TYPE m, CK_ULONG n)
{
  if (is_rsa(m)) {
    switch (n) {
    case 128: return 23;
    case 160: return 24;
    case 192: return 25;
    case 224: return 26;
    case 256: return 27;
    default: return 0;
    }
  }
  if (is_des3(m))
    return 12;
  switch (m) {
  case CKM_MD2: case CKM_MD2_HMAC: return 13;
  case CKM_MD5: case CKM_MD5_HMAC: return 14;
  case CKM_SHA_1: case CKM_SHA_1_HMAC: return 15;
  case CKM_SHA224: case CKM_SHA224_HMAC: return 16;
  case CKM_SHA256: case CKM_SHA256_HMAC: return 17;
  case CKM_SHA384: case CKM_SHA384_HMAC: return 18;
  case CKM_SHA512: case CKM_SHA512_HMAC: return 19;
  case CKM_GOSTR3410_KEY_PAIR_GEN: case CKM_GOSTR3410: case CKM_GOSTR3410_WITH_GOSTR3411: return 7;
  case CKM_GOSTR3411: case CKM_GOSTR3411_HMAC: return 4;
  default: break;
  }
  if (in_range(m, 0x1040, 0x1046))
    return 22;
  if (is_aes(m))
    return n == 32 ? 11 : n == 16 ? 9 : 10;
  if (in_range(m, CKM_GOST28147_KEY_GEN, CKM_GOST28147_KEY_WRAP) || is_gost28147(m))
    return 1;
  if (is_magma(m))
    return 2;
  if (is_kuznyechik(m))
    return 3;
  if (is_gost512(m))
    return 8;
  if (is_gost256_2012(m))
    return 7;
  if (in_range(m, 0xD4321012, 0xD4321015))
    return 5;
  return 0;
}

uint32_t mode2lib(CK_MECHANISM_TYPE m)
{
  if (IN(m, CKM_DES3_ECB, CKM_AES_ECB, 0x1102, 0x1104, CKM_GOST28147_ECB, 0xA3A00015, 0xD432101A))
    return 1;
  if (IN(m, CKM_AES_CTR, 0xA3A00011, 0xA3A00021, 0xA3A00022, 0xA3A00031, 0xA3A00033, 0xA3A00037, 0xA3A00038,
         0xA3A0003C, 0xA3A00041, 0xA3A00043, 0xA3A00047, 0xA3A00048, 0xA3A0004C, 0xD432101B, 0xD4321020))
    return 2;
  if (in_range(m, 0x2105, 0x2108) || IN(m, 0xA3A00012, 0xA3A00032, 0xA3A00034, 0xA3A00039, 0xA3A00042,
                                        0xA3A00044, 0xA3A00049, 0xD432101C, 0xD4321021))
    return 3;
  if (IN(m, CKM_DES3_CBC, CKM_AES_CBC, CKM_AES_CBC_PAD, 0x1103, 0x1105, 0xA3A00036, 0xA3A0003B, 0xA3A00046,
         0xA3A0004B, 0xD432101E, 0xD4321023))
    return 4;
  if (IN(m, CKM_AES_OFB, 0xA3A00035, 0xA3A0003A, 0xA3A00045, 0xA3A0004A, 0xD432101D, 0xD4321022))
    return 5;
  return 0;
}

/* Full DER encodings (tag, length, content) of the cipher parameter sets. */
static const uint8_t OID_TC26_Z[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01};
static const uint8_t OID_CP_CIPHER[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x01};
static const uint8_t OID_CP_HASH[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01};

static bool is_gost28147_param_mech(CK_MECHANISM_TYPE m)
{
  return in_range(m, CKM_GOST28147_KEY_GEN, CKM_GOST28147_KEY_WRAP) || m == CKM_GOSTR3411_HMAC ||
         is_gost28147(m);
}

uint32_t cprm2lib(CK_MECHANISM_TYPE m, const uint8_t *oid, CK_ULONG len)
{
  if (m == 0xD4321014)
    return 38;
  if (m == 0xD4321015)
    return 39;
  if (!is_gost28147_param_mech(m))
    return 0;
  if (oid == NULL)
    return 8;
  if (len == sizeof OID_TC26_Z && memcmp(oid, OID_TC26_Z, len) == 0)
    return 8;
  if (len == sizeof OID_CP_HASH && memcmp(oid, OID_CP_HASH, len) == 0)
    return 7;
  if (len == sizeof OID_CP_CIPHER && memcmp(oid, OID_CP_CIPHER, len - 1) == 0 && oid[len - 1] >= 1 &&
      oid[len - 1] <= 4)
    return 2u + oid[len - 1];
  return 0;
}

int32_t type2lib(CK_MECHANISM_TYPE m, CK_ULONG n)
{
  if (is_des3(m) && !in_range(m, 0x135, 0x138))
    return 13;
  if (in_range(m, 0x1040, 0x1046))
    return 10;
  if (is_aes(m))
    return n == 32 ? 8 : n == 16 ? 6 : 7;
  if (in_range(m, 0x1200, 0x1202) || IN(m, 0xA3A00061, 0xA3A00063, 0xD4321008))
    return 2;
  if (in_range(m, 0x1220, 0x1224) || is_gost28147(m))
    return 1;
  if (is_magma(m))
    return 11;
  if (is_kuznyechik(m))
    return 12;
  if (is_gost512(m))
    return 4;
  return -1;
}

/* Key value lengths and key types a mechanism accepts; lengths end at 0, ANY accepts every length. */
#define ANY_LEN ((CK_ULONG)-1)
typedef struct key_rule {
  CK_ULONG lengths[4];
  CK_KEY_TYPE types[3];
} key_rule;

static bool key_rule_of(CK_MECHANISM_TYPE m, key_rule *r)
{
  memset(r, 0xFF, sizeof *r);
  memset(r->lengths, 0, sizeof r->lengths);
  if (is_rsa(m)) {
    r->types[0] = CKK_RSA;
  } else if (IN(m, CKM_DES3_ECB, CKM_DES3_CBC, CKM_DES3_MAC, 0x1102, 0x1103)) {
    r->lengths[0] = 24;
    r->types[0] = CKK_DES3;
  } else if (m == CKM_MD2_HMAC) {
    r->lengths[0] = ANY_LEN;
    r->types[0] = CKK_GENERIC_SECRET;
  } else if (IN(m, CKM_MD5_HMAC, CKM_SHA_1_HMAC, CKM_SHA224_HMAC, CKM_SHA256_HMAC, CKM_SHA384_HMAC,
                CKM_SHA512_HMAC)) {
    static const CK_MECHANISM_TYPE macs[] = {CKM_MD5_HMAC, CKM_SHA_1_HMAC, CKM_SHA224_HMAC, CKM_SHA256_HMAC,
                                             CKM_SHA384_HMAC, CKM_SHA512_HMAC};
    static const CK_KEY_TYPE keys[] = {CKK_MD5_HMAC, CKK_SHA_1_HMAC, CKK_SHA224_HMAC, CKK_SHA256_HMAC,
                                       CKK_SHA384_HMAC, CKK_SHA512_HMAC};
    r->lengths[0] = ANY_LEN;
    for (size_t i = 0; i < sizeof macs / sizeof macs[0]; ++i)
      if (macs[i] == m)
        r->types[0] = keys[i];
    r->types[1] = CKK_GENERIC_SECRET;
  } else if (in_range(m, 0x1040, 0x1046)) {
    r->lengths[0] = 144;
    r->types[0] = CKK_EC;
  } else if (is_aes(m)) {
    r->lengths[0] = 16, r->lengths[1] = 24, r->lengths[2] = 32;
    r->types[0] = CKK_AES;
  } else if (in_range(m, CKM_GOSTR3410_KEY_PAIR_GEN, CKM_GOSTR3410_WITH_GOSTR3411) || is_gost256_2012(m)) {
    r->lengths[0] = 64;
    r->types[0] = CKK_GOSTR3410;
  } else if (IN(m, CKM_GOSTR3411_HMAC, 0xD4321014, 0xD4321015)) {
    r->lengths[0] = ANY_LEN;
    r->types[0] = CKK_GOSTR3411;
    r->types[1] = CKK_GENERIC_SECRET;
  } else if (in_range(m, CKM_GOST28147_KEY_GEN, CKM_GOST28147_KEY_WRAP) || is_gost28147(m)) {
    r->lengths[0] = 32;
    r->types[0] = CKK_GOST28147;
  } else if (is_magma(m)) {
    r->lengths[0] = 32;
    r->types[0] = CKK_MAGMA;
  } else if (is_kuznyechik(m)) {
    r->lengths[0] = 32, r->lengths[1] = 64;
    r->types[0] = CKK_KUZNYECHIK;
  } else if (is_gost512(m)) {
    r->lengths[0] = 128;
    r->types[0] = CKK_GOSTR3410_512;
  } else {
    return false;
  }
  return true;
}

bool is_key_size(CK_MECHANISM_TYPE m, CK_ULONG value_len)
{
  key_rule r;
  if (!key_rule_of(m, &r))
    return false;
  for (size_t i = 0; i < 4 && r.lengths[i] != 0; ++i)
    if (r.lengths[i] == ANY_LEN || r.lengths[i] == value_len)
      return true;
  return false;
}

bool is_key_cons(CK_MECHANISM_TYPE m, CK_KEY_TYPE key_type)
{
  key_rule r;
  if (!key_rule_of(m, &r))
    return false;
  for (size_t i = 0; i < 3; ++i)
    if (r.types[i] != (CK_KEY_TYPE)-1 && r.types[i] == key_type)
      return true;
  return false;
}

static const uint8_t OID_CP_A[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
static const uint8_t OID_CP_B[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02};
static const uint8_t OID_CP_C[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x03};
static const uint8_t OID_TC26_256A[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01};
static const uint8_t OID_TC26_512A[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01};
static const uint8_t OID_TC26_512B[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x02};
static const uint8_t OID_TC26_512C[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x03};

CK_RV dev2params(int32_t code, const uint8_t **oid, CK_ULONG *oid_len, bool *is512)
{
  const uint8_t *o = NULL;
  CK_ULONG len = 0;
  bool big = false;
  switch (code) {
  case 0: case 1: o = OID_CP_B; len = sizeof OID_CP_B; break;
  case 2: o = OID_CP_A; len = sizeof OID_CP_A; break;
  case 3: o = OID_CP_C; len = sizeof OID_CP_C; break;
  case 5: o = OID_TC26_256A; len = sizeof OID_TC26_256A; break;
  case 9: o = OID_TC26_512A; len = sizeof OID_TC26_512A; big = true; break;
  case 10: o = OID_TC26_512B; len = sizeof OID_TC26_512B; big = true; break;
  case 11: o = OID_TC26_512C; len = sizeof OID_TC26_512C; big = true; break;
  default: return CKR_KEY_TYPE_INCONSISTENT;
  }
  if (oid != NULL)
    *oid = o;
  if (oid_len != NULL)
    *oid_len = len;
  if (is512 != NULL)
    *is512 = big;
  return CKR_OK;
}

/* Whether row i is what a caller sees of its mechanism: the first row of a mechanism that serves
 * some function. The table repeats some mechanisms and ends in a row that serves none. */
static bool mech_listed(uint32_t i)
{
  const mech_row *row = &mechanism_list[i];
  return row->flags != 0 && mech_first(row->type) == row;
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (get_slot(slotID) == NULL)
    return CKR_SLOT_ID_INVALID;
  if (pulCount == NULL)
    return CKR_ARGUMENTS_BAD;
  CK_ULONG count = 0;
  for (uint32_t i = 0; i < *mechanism_list_cnt; ++i)
    count += mech_listed(i);
  if (pMechanismList != NULL) {
    if (*pulCount < count) {
      *pulCount = count;
      return CKR_BUFFER_TOO_SMALL;
    }
    CK_ULONG n = 0;
    for (uint32_t i = 0; i < *mechanism_list_cnt; ++i)
      if (mech_listed(i))
        pMechanismList[n++] = mechanism_list[i].type;
  }
  *pulCount = count;
  return CKR_OK;
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (get_slot(slotID) == NULL)
    return CKR_SLOT_ID_INVALID;
  if (pInfo == NULL)
    return CKR_ARGUMENTS_BAD;
  const mech_row *row = mech_first(type);
  if (row == NULL || row->flags == 0)
    return CKR_MECHANISM_INVALID;
  pInfo->ulMinKeySize = row->min_key;
  pInfo->ulMaxKeySize = row->max_key;
  pInfo->flags = row->flags;
  return CKR_OK;
}
