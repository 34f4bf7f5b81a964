/* Writes the SubjectPublicKeyInfo (DER) of a token's GOST R 34.10-2012 public key (256 or 512 bits),
 * found by CKA_ID through the module, so that openssl can check the token's signatures.
 * usage: pubkey_spki MODULE SLOT PIN ID-HEX OUT */
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static size_t der_header(unsigned char *out, unsigned char tag, size_t len)
{
  out[0] = tag;
  if (len < 0x80) {
    out[1] = (unsigned char)len;
    return 2;
  }
  out[1] = 0x81;
  out[2] = (unsigned char)len;
  return 3;
}

int main(int argc, char **argv)
{
  if (argc != 6)
    return 2;
  void *lib = dlopen(argv[1], RTLD_NOW);
  CK_C_GetFunctionList get = lib != NULL ? (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList") : NULL;
  CK_FUNCTION_LIST_PTR f = NULL;
  if (get == NULL || get(&f) != CKR_OK || f->C_Initialize(NULL) != CKR_OK)
    return 3;
  CK_SESSION_HANDLE h = 0;
  CK_SLOT_ID slot = strtoul(argv[2], NULL, 10);
  CK_ULONG slots = 0;
  /* The first slot query scans the readers. */
  if (f->C_GetSlotList(CK_TRUE, NULL, &slots) != CKR_OK ||
      f->C_OpenSession(slot, CKF_SERIAL_SESSION, NULL, NULL, &h) != CKR_OK ||
      f->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)argv[3], strlen(argv[3])) != CKR_OK)
    return 4;
  unsigned char id = (unsigned char)strtoul(argv[4], NULL, 16);
  CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
  CK_ATTRIBUTE find[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, &id, 1}};
  CK_OBJECT_HANDLE key = 0;
  CK_ULONG found = 0;
  if (f->C_FindObjectsInit(h, find, 2) != CKR_OK || f->C_FindObjects(h, &key, 1, &found) != CKR_OK || found != 1)
    return 5;
  f->C_FindObjectsFinal(h);
  /* 512-bit keys carry their parameter set under the vendor attribute, 256-bit keys under
   * CKA_GOSTR3410_PARAMS; each is asked alone, as the other is missing. */
  unsigned char point[128], params[32];
  CK_ATTRIBUTE value = {CKA_VALUE, point, sizeof point};
  CK_ATTRIBUTE param = {CKA_GOSTR3410_PARAMS, params, sizeof params};
  if (f->C_GetAttributeValue(h, key, &value, 1) != CKR_OK || (value.ulValueLen != 64 && value.ulValueLen != 128))
    return 6;
  int big = value.ulValueLen == 128;
  if (f->C_GetAttributeValue(h, key, &param, 1) != CKR_OK) {
    param.type = 0xD4321004UL;
    param.ulValueLen = sizeof params;
    if (f->C_GetAttributeValue(h, key, &param, 1) != CKR_OK)
      return 6;
  }
  static const unsigned char alg256[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01};
  static const unsigned char alg512[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x02};
  static const unsigned char hash256[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
  const unsigned char *alg = big ? alg512 : alg256;
  /* The 512-bit sets imply their hash: no digest parameter. */
  size_t hash_len = big ? 0 : sizeof hash256;
  unsigned char algid[64], key_bits[160], out[256];
  size_t n = der_header(algid, 0x30, param.ulValueLen + hash_len);
  memcpy(algid + n, params, param.ulValueLen);
  memcpy(algid + n + param.ulValueLen, hash256, hash_len);
  size_t params_len = n + param.ulValueLen + hash_len;
  unsigned char octets[140];
  size_t o_len = der_header(octets, 0x04, value.ulValueLen);
  memcpy(octets + o_len, point, value.ulValueLen);
  o_len += value.ulValueLen;
  size_t k = der_header(key_bits, 0x03, 1 + o_len);
  key_bits[k++] = 0x00;
  memcpy(key_bits + k, octets, o_len);
  k += o_len;
  unsigned char inner[96];
  size_t i = der_header(inner, 0x30, sizeof alg256 + params_len);
  memcpy(inner + i, alg, sizeof alg256);
  memcpy(inner + i + sizeof alg256, algid, params_len);
  i += sizeof alg256 + params_len;
  size_t o = der_header(out, 0x30, i + k);
  memcpy(out + o, inner, i);
  memcpy(out + o + i, key_bits, k);
  o += i + k;
  FILE *file = fopen(argv[5], "wb");
  if (file == NULL || fwrite(out, 1, o, file) != o)
    return 7;
  fclose(file);
  f->C_Logout(h);
  f->C_CloseSession(h);
  f->C_Finalize(NULL);
  return 0;
}
