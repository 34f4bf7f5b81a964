/* Writes the SubjectPublicKeyInfo (DER) of a token's GOST R 34.10-2012 256-bit public key, found by
 * CKA_ID through the module, so that openssl can check the token's signatures.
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
  unsigned char point[64], params[32];
  CK_ATTRIBUTE values[] = {{CKA_VALUE, point, sizeof point}, {CKA_GOSTR3410_PARAMS, params, sizeof params}};
  if (f->C_GetAttributeValue(h, key, values, 2) != CKR_OK || values[0].ulValueLen != 64)
    return 6;
  static const unsigned char alg[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01};
  static const unsigned char hash[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
  unsigned char algid[64], key_bits[80], out[160];
  size_t n = der_header(algid, 0x30, values[1].ulValueLen + sizeof hash);
  memcpy(algid + n, params, values[1].ulValueLen);
  memcpy(algid + n + values[1].ulValueLen, hash, sizeof hash);
  size_t params_len = n + values[1].ulValueLen + sizeof hash;
  size_t k = der_header(key_bits, 0x03, 1 + 2 + 64);
  key_bits[k++] = 0x00;
  key_bits[k++] = 0x04;
  key_bits[k++] = 64;
  memcpy(key_bits + k, point, 64);
  k += 64;
  unsigned char inner[96];
  size_t i = der_header(inner, 0x30, sizeof alg + params_len);
  memcpy(inner + i, alg, sizeof alg);
  memcpy(inner + i + sizeof alg, algid, params_len);
  i += sizeof alg + params_len;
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
