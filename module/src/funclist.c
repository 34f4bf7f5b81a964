#include "module/src/frame.h"

/* Every entry of the list answers with a code of the standard, whatever a layer below let through:
 * callers act on these codes, and a vendor or internal value would leave them guessing. */
static CK_RV funclist_standard(CK_RV rv)
{
  if (rv_is_standard(rv))
    return rv;
  return rv > 0xFFFFFFFFu ? CKR_GENERAL_ERROR : err2ret((int32_t)(uint32_t)rv, 0);
}

/* Every other call counts as inside the module while it runs. */
#define FUNCLIST_GUARD(name, params, args)                  \
  static CK_RV funclist_##name params                       \
  {                                                         \
    if (!frame_enter())                                     \
      return CKR_CRYPTOKI_NOT_INITIALIZED;                  \
    CK_RV rv = funclist_standard(name args);                \
    frame_leave();                                          \
    return rv;                                              \
  }
/* The two that start and end the module, and the entries it does not support (they answer so before
 * any check, and touch nothing of the module). */
#define FUNCLIST_UNGATED(name, params, args) \
  static CK_RV funclist_##name params { return funclist_standard(name args); }

FUNCLIST_UNGATED(C_Initialize, (void *init_args), (init_args))
FUNCLIST_UNGATED(C_Finalize, (void *reserved), (reserved))
FUNCLIST_GUARD(C_GetInfo, (CK_INFO *info), (info))
FUNCLIST_GUARD(C_GetSlotList, (unsigned char token_present, CK_SLOT_ID *slot_list, unsigned long *count), (token_present, slot_list, count))
FUNCLIST_GUARD(C_GetSlotInfo, (CK_SLOT_ID slot_id, CK_SLOT_INFO *info), (slot_id, info))
FUNCLIST_GUARD(C_GetTokenInfo, (CK_SLOT_ID slot_id, CK_TOKEN_INFO *info), (slot_id, info))
FUNCLIST_GUARD(C_GetMechanismList, (CK_SLOT_ID slot_id, CK_MECHANISM_TYPE *mechanism_list, unsigned long *count), (slot_id, mechanism_list, count))
FUNCLIST_GUARD(C_GetMechanismInfo, (CK_SLOT_ID slot_id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO *info), (slot_id, type, info))
FUNCLIST_GUARD(C_InitToken, (CK_SLOT_ID slot_id, unsigned char *pin, unsigned long pin_len, unsigned char *label), (slot_id, pin, pin_len, label))
FUNCLIST_GUARD(C_InitPIN, (CK_SESSION_HANDLE session, unsigned char *pin, unsigned long pin_len), (session, pin, pin_len))
FUNCLIST_GUARD(C_SetPIN, (CK_SESSION_HANDLE session, unsigned char *old_pin, unsigned long old_len, unsigned char *new_pin, unsigned long new_len), (session, old_pin, old_len, new_pin, new_len))
FUNCLIST_GUARD(C_OpenSession, (CK_SLOT_ID slot_id, CK_FLAGS flags, void *application, CK_NOTIFY notify, CK_SESSION_HANDLE *session), (slot_id, flags, application, notify, session))
FUNCLIST_GUARD(C_CloseSession, (CK_SESSION_HANDLE session), (session))
FUNCLIST_GUARD(C_CloseAllSessions, (CK_SLOT_ID slot_id), (slot_id))
FUNCLIST_GUARD(C_GetSessionInfo, (CK_SESSION_HANDLE session, CK_SESSION_INFO *info), (session, info))
FUNCLIST_UNGATED(C_GetOperationState, (CK_SESSION_HANDLE session, unsigned char *operation_state, unsigned long *operation_state_len), (session, operation_state, operation_state_len))
FUNCLIST_UNGATED(C_SetOperationState, (CK_SESSION_HANDLE session, unsigned char *operation_state, unsigned long operation_state_len, CK_OBJECT_HANDLE encryption_key, CK_OBJECT_HANDLE authentiation_key), (session, operation_state, operation_state_len, encryption_key, authentiation_key))
FUNCLIST_GUARD(C_Login, (CK_SESSION_HANDLE session, CK_USER_TYPE user_type, unsigned char *pin, unsigned long pin_len), (session, user_type, pin, pin_len))
FUNCLIST_GUARD(C_Logout, (CK_SESSION_HANDLE session), (session))
FUNCLIST_GUARD(C_CreateObject, (CK_SESSION_HANDLE session, CK_ATTRIBUTE *templ, unsigned long count, CK_OBJECT_HANDLE *object), (session, templ, count, object))
FUNCLIST_GUARD(C_CopyObject, (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE *templ, unsigned long count, CK_OBJECT_HANDLE *new_object), (session, object, templ, count, new_object))
FUNCLIST_GUARD(C_DestroyObject, (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object), (session, object))
FUNCLIST_GUARD(C_GetObjectSize, (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, unsigned long *size), (session, object, size))
FUNCLIST_GUARD(C_GetAttributeValue, (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE *templ, unsigned long count), (session, object, templ, count))
FUNCLIST_GUARD(C_SetAttributeValue, (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE *templ, unsigned long count), (session, object, templ, count))
FUNCLIST_GUARD(C_FindObjectsInit, (CK_SESSION_HANDLE session, CK_ATTRIBUTE *templ, unsigned long count), (session, templ, count))
FUNCLIST_GUARD(C_FindObjects, (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE *object, unsigned long max_object_count, unsigned long *object_count), (session, object, max_object_count, object_count))
FUNCLIST_GUARD(C_FindObjectsFinal, (CK_SESSION_HANDLE session), (session))
FUNCLIST_GUARD(C_EncryptInit, (CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE key), (session, mechanism, key))
FUNCLIST_GUARD(C_Encrypt, (CK_SESSION_HANDLE session, unsigned char *data, unsigned long data_len, unsigned char *encrypted_data, unsigned long *encrypted_data_len), (session, data, data_len, encrypted_data, encrypted_data_len))
FUNCLIST_GUARD(C_EncryptUpdate, (CK_SESSION_HANDLE session, unsigned char *part, unsigned long part_len, unsigned char *encrypted_part, unsigned long *encrypted_part_len), (session, part, part_len, encrypted_part, encrypted_part_len))
FUNCLIST_GUARD(C_EncryptFinal, (CK_SESSION_HANDLE session, unsigned char *last_encrypted_part, unsigned long *last_encrypted_part_len), (session, last_encrypted_part, last_encrypted_part_len))
FUNCLIST_GUARD(C_DecryptInit, (CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE key), (session, mechanism, key))
FUNCLIST_GUARD(C_Decrypt, (CK_SESSION_HANDLE session, unsigned char *encrypted_data, unsigned long encrypted_data_len, unsigned char *data, unsigned long *data_len), (session, encrypted_data, encrypted_data_len, data, data_len))
FUNCLIST_GUARD(C_DecryptUpdate, (CK_SESSION_HANDLE session, unsigned char *encrypted_part, unsigned long encrypted_part_len, unsigned char *part, unsigned long *part_len), (session, encrypted_part, encrypted_part_len, part, part_len))
FUNCLIST_GUARD(C_DecryptFinal, (CK_SESSION_HANDLE session, unsigned char *last_part, unsigned long *last_part_len), (session, last_part, last_part_len))
FUNCLIST_GUARD(C_DigestInit, (CK_SESSION_HANDLE session, CK_MECHANISM *mechanism), (session, mechanism))
FUNCLIST_GUARD(C_Digest, (CK_SESSION_HANDLE session, unsigned char *data, unsigned long data_len, unsigned char *digest, unsigned long *digest_len), (session, data, data_len, digest, digest_len))
FUNCLIST_GUARD(C_DigestUpdate, (CK_SESSION_HANDLE session, unsigned char *part, unsigned long part_len), (session, part, part_len))
FUNCLIST_GUARD(C_DigestKey, (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key), (session, key))
FUNCLIST_GUARD(C_DigestFinal, (CK_SESSION_HANDLE session, unsigned char *digest, unsigned long *digest_len), (session, digest, digest_len))
FUNCLIST_GUARD(C_SignInit, (CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE key), (session, mechanism, key))
FUNCLIST_GUARD(C_Sign, (CK_SESSION_HANDLE session, unsigned char *data, unsigned long data_len, unsigned char *signature, unsigned long *signature_len), (session, data, data_len, signature, signature_len))
FUNCLIST_GUARD(C_SignUpdate, (CK_SESSION_HANDLE session, unsigned char *part, unsigned long part_len), (session, part, part_len))
FUNCLIST_GUARD(C_SignFinal, (CK_SESSION_HANDLE session, unsigned char *signature, unsigned long *signature_len), (session, signature, signature_len))
FUNCLIST_UNGATED(C_SignRecoverInit, (CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE key), (session, mechanism, key))
FUNCLIST_UNGATED(C_SignRecover, (CK_SESSION_HANDLE session, unsigned char *data, unsigned long data_len, unsigned char *signature, unsigned long *signature_len), (session, data, data_len, signature, signature_len))
FUNCLIST_GUARD(C_VerifyInit, (CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE key), (session, mechanism, key))
FUNCLIST_GUARD(C_Verify, (CK_SESSION_HANDLE session, unsigned char *data, unsigned long data_len, unsigned char *signature, unsigned long signature_len), (session, data, data_len, signature, signature_len))
FUNCLIST_GUARD(C_VerifyUpdate, (CK_SESSION_HANDLE session, unsigned char *part, unsigned long part_len), (session, part, part_len))
FUNCLIST_GUARD(C_VerifyFinal, (CK_SESSION_HANDLE session, unsigned char *signature, unsigned long signature_len), (session, signature, signature_len))
FUNCLIST_UNGATED(C_VerifyRecoverInit, (CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE key), (session, mechanism, key))
FUNCLIST_UNGATED(C_VerifyRecover, (CK_SESSION_HANDLE session, unsigned char *signature, unsigned long signature_len, unsigned char *data, unsigned long *data_len), (session, signature, signature_len, data, data_len))
FUNCLIST_UNGATED(C_DigestEncryptUpdate, (CK_SESSION_HANDLE session, unsigned char *part, unsigned long part_len, unsigned char *encrypted_part, unsigned long *encrypted_part_len), (session, part, part_len, encrypted_part, encrypted_part_len))
FUNCLIST_UNGATED(C_DecryptDigestUpdate, (CK_SESSION_HANDLE session, unsigned char *encrypted_part, unsigned long encrypted_part_len, unsigned char *part, unsigned long *part_len), (session, encrypted_part, encrypted_part_len, part, part_len))
FUNCLIST_UNGATED(C_SignEncryptUpdate, (CK_SESSION_HANDLE session, unsigned char *part, unsigned long part_len, unsigned char *encrypted_part, unsigned long *encrypted_part_len), (session, part, part_len, encrypted_part, encrypted_part_len))
FUNCLIST_UNGATED(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE session, unsigned char *encrypted_part, unsigned long encrypted_part_len, unsigned char *part, unsigned long *part_len), (session, encrypted_part, encrypted_part_len, part, part_len))
FUNCLIST_GUARD(C_GenerateKey, (CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_ATTRIBUTE *templ, unsigned long count, CK_OBJECT_HANDLE *key), (session, mechanism, templ, count, key))
FUNCLIST_GUARD(C_GenerateKeyPair, (CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_ATTRIBUTE *public_key_template, unsigned long public_key_attribute_count, CK_ATTRIBUTE *private_key_template, unsigned long private_key_attribute_count, CK_OBJECT_HANDLE *public_key, CK_OBJECT_HANDLE *private_key), (session, mechanism, public_key_template, public_key_attribute_count, private_key_template, private_key_attribute_count, public_key, private_key))
FUNCLIST_GUARD(C_WrapKey, (CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE wrapping_key, CK_OBJECT_HANDLE key, unsigned char *wrapped_key, unsigned long *wrapped_key_len), (session, mechanism, wrapping_key, key, wrapped_key, wrapped_key_len))
FUNCLIST_GUARD(C_UnwrapKey, (CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE unwrapping_key, unsigned char *wrapped_key, unsigned long wrapped_key_len, CK_ATTRIBUTE *templ, unsigned long attribute_count, CK_OBJECT_HANDLE *key), (session, mechanism, unwrapping_key, wrapped_key, wrapped_key_len, templ, attribute_count, key))
FUNCLIST_GUARD(C_DeriveKey, (CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE base_key, CK_ATTRIBUTE *templ, unsigned long attribute_count, CK_OBJECT_HANDLE *key), (session, mechanism, base_key, templ, attribute_count, key))
FUNCLIST_UNGATED(C_SeedRandom, (CK_SESSION_HANDLE session, unsigned char *seed, unsigned long seed_len), (session, seed, seed_len))
FUNCLIST_GUARD(C_GenerateRandom, (CK_SESSION_HANDLE session, unsigned char *random_data, unsigned long random_len), (session, random_data, random_len))
FUNCLIST_GUARD(C_GetFunctionStatus, (CK_SESSION_HANDLE session), (session))
FUNCLIST_GUARD(C_CancelFunction, (CK_SESSION_HANDLE session), (session))
FUNCLIST_GUARD(C_WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID *slot, void *reserved), (flags, slot, reserved))

static CK_FUNCTION_LIST functionList;

DIDAVO_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
{
  if (ppFunctionList == NULL)
    return CKR_ARGUMENTS_BAD;
  functionList.version.major = 2;
  functionList.version.minor = 40;
  functionList.C_Initialize = funclist_C_Initialize;
  functionList.C_Finalize = funclist_C_Finalize;
  functionList.C_GetInfo = funclist_C_GetInfo;
  functionList.C_GetFunctionList = C_GetFunctionList;
  functionList.C_GetSlotList = funclist_C_GetSlotList;
  functionList.C_GetSlotInfo = funclist_C_GetSlotInfo;
  functionList.C_GetTokenInfo = funclist_C_GetTokenInfo;
  functionList.C_GetMechanismList = funclist_C_GetMechanismList;
  functionList.C_GetMechanismInfo = funclist_C_GetMechanismInfo;
  functionList.C_InitToken = funclist_C_InitToken;
  functionList.C_InitPIN = funclist_C_InitPIN;
  functionList.C_SetPIN = funclist_C_SetPIN;
  functionList.C_OpenSession = funclist_C_OpenSession;
  functionList.C_CloseSession = funclist_C_CloseSession;
  functionList.C_CloseAllSessions = funclist_C_CloseAllSessions;
  functionList.C_GetSessionInfo = funclist_C_GetSessionInfo;
  functionList.C_GetOperationState = funclist_C_GetOperationState;
  functionList.C_SetOperationState = funclist_C_SetOperationState;
  functionList.C_Login = funclist_C_Login;
  functionList.C_Logout = funclist_C_Logout;
  functionList.C_CreateObject = funclist_C_CreateObject;
  functionList.C_CopyObject = funclist_C_CopyObject;
  functionList.C_DestroyObject = funclist_C_DestroyObject;
  functionList.C_GetObjectSize = funclist_C_GetObjectSize;
  functionList.C_GetAttributeValue = funclist_C_GetAttributeValue;
  functionList.C_SetAttributeValue = funclist_C_SetAttributeValue;
  functionList.C_FindObjectsInit = funclist_C_FindObjectsInit;
  functionList.C_FindObjects = funclist_C_FindObjects;
  functionList.C_FindObjectsFinal = funclist_C_FindObjectsFinal;
  functionList.C_EncryptInit = funclist_C_EncryptInit;
  functionList.C_Encrypt = funclist_C_Encrypt;
  functionList.C_EncryptUpdate = funclist_C_EncryptUpdate;
  functionList.C_EncryptFinal = funclist_C_EncryptFinal;
  functionList.C_DecryptInit = funclist_C_DecryptInit;
  functionList.C_Decrypt = funclist_C_Decrypt;
  functionList.C_DecryptUpdate = funclist_C_DecryptUpdate;
  functionList.C_DecryptFinal = funclist_C_DecryptFinal;
  functionList.C_DigestInit = funclist_C_DigestInit;
  functionList.C_Digest = funclist_C_Digest;
  functionList.C_DigestUpdate = funclist_C_DigestUpdate;
  functionList.C_DigestKey = funclist_C_DigestKey;
  functionList.C_DigestFinal = funclist_C_DigestFinal;
  functionList.C_SignInit = funclist_C_SignInit;
  functionList.C_Sign = funclist_C_Sign;
  functionList.C_SignUpdate = funclist_C_SignUpdate;
  functionList.C_SignFinal = funclist_C_SignFinal;
  functionList.C_SignRecoverInit = funclist_C_SignRecoverInit;
  functionList.C_SignRecover = funclist_C_SignRecover;
  functionList.C_VerifyInit = funclist_C_VerifyInit;
  functionList.C_Verify = funclist_C_Verify;
  functionList.C_VerifyUpdate = funclist_C_VerifyUpdate;
  functionList.C_VerifyFinal = funclist_C_VerifyFinal;
  functionList.C_VerifyRecoverInit = funclist_C_VerifyRecoverInit;
  functionList.C_VerifyRecover = funclist_C_VerifyRecover;
  functionList.C_DigestEncryptUpdate = funclist_C_DigestEncryptUpdate;
  functionList.C_DecryptDigestUpdate = funclist_C_DecryptDigestUpdate;
  functionList.C_SignEncryptUpdate = funclist_C_SignEncryptUpdate;
  functionList.C_DecryptVerifyUpdate = funclist_C_DecryptVerifyUpdate;
  functionList.C_GenerateKey = funclist_C_GenerateKey;
  functionList.C_GenerateKeyPair = funclist_C_GenerateKeyPair;
  functionList.C_WrapKey = funclist_C_WrapKey;
  functionList.C_UnwrapKey = funclist_C_UnwrapKey;
  functionList.C_DeriveKey = funclist_C_DeriveKey;
  functionList.C_SeedRandom = funclist_C_SeedRandom;
  functionList.C_GenerateRandom = funclist_C_GenerateRandom;
  functionList.C_GetFunctionStatus = funclist_C_GetFunctionStatus;
  functionList.C_CancelFunction = funclist_C_CancelFunction;
  functionList.C_WaitForSlotEvent = funclist_C_WaitForSlotEvent;
  *ppFunctionList = &functionList;
  return CKR_OK;
}
