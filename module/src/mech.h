/* The mechanism table reported to applications and the translations of a PKCS#11 mechanism into
 * the crypto library's algorithm id, mode, parameter number and key type. */
#ifndef DIDAVO_MECH_H
#define DIDAVO_MECH_H

#include <stdbool.h>
#include <stdint.h>

#include "module/src/p11.h"

#define CKK_GOSTR3410_512 0xD4321003UL
#define CKK_MAGMA 0xA3A00013UL
#define CKK_KUZNYECHIK 0xD4321004UL
#define CKA_GOSTR3410_512_PARAMS 0xD4321004UL
#define CKM_GOST2012_512_KEY_PAIR_GEN 0xD4321005UL

typedef struct mech_row {
  CK_MECHANISM_TYPE type;
  CK_ULONG min_key;
  CK_ULONG max_key;
  CK_FLAGS flags;
} mech_row;

extern const mech_row mechanism_list[];
extern uint32_t *const mechanism_list_cnt;

/* The row that decides for a mechanism (the last row of that type among the rows in use), or NULL. */
const mech_row *mech_find(CK_MECHANISM_TYPE type);
/* The first row of that type, as C_GetMechanismInfo reports it. */
const mech_row *mech_first(CK_MECHANISM_TYPE type);
/* CKR_OK when the mechanism is offered with the given operation flag, else CKR_MECHANISM_INVALID. */
CK_RV mech_check(CK_MECHANISM_TYPE type, CK_FLAGS operation);

uint32_t alg2lib(CK_MECHANISM_TYPE mechanism, CK_ULONG key_bytes);
uint32_t mode2lib(CK_MECHANISM_TYPE mechanism);
uint32_t cprm2lib(CK_MECHANISM_TYPE mechanism, const uint8_t *oid, CK_ULONG oid_len);
int32_t type2lib(CK_MECHANISM_TYPE mechanism, CK_ULONG key_bytes);
bool is_key_size(CK_MECHANISM_TYPE mechanism, CK_ULONG value_len);
bool is_key_cons(CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE key_type);
CK_RV dev2params(int32_t code, const uint8_t **oid, CK_ULONG *oid_len, bool *is512);

#endif
