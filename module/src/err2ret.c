#include "module/src/frame.h"

#include "modcrypto/common.h"

/* The result codes of PKCS#11 v2.40: nothing else may reach a caller. */
static const CK_RV STANDARD_RV[] = {
  CKR_OK, CKR_CANCEL, CKR_HOST_MEMORY, CKR_SLOT_ID_INVALID, CKR_GENERAL_ERROR, CKR_FUNCTION_FAILED,
  CKR_ARGUMENTS_BAD, CKR_NO_EVENT, CKR_NEED_TO_CREATE_THREADS, CKR_CANT_LOCK, CKR_ATTRIBUTE_READ_ONLY,
  CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID, CKR_ATTRIBUTE_VALUE_INVALID, CKR_ACTION_PROHIBITED,
  CKR_DATA_INVALID, CKR_DATA_LEN_RANGE, CKR_DEVICE_ERROR, CKR_DEVICE_MEMORY, CKR_DEVICE_REMOVED,
  CKR_ENCRYPTED_DATA_INVALID, CKR_ENCRYPTED_DATA_LEN_RANGE, CKR_FUNCTION_CANCELED, CKR_FUNCTION_NOT_PARALLEL,
  CKR_FUNCTION_NOT_SUPPORTED, CKR_KEY_HANDLE_INVALID, CKR_KEY_SIZE_RANGE, CKR_KEY_TYPE_INCONSISTENT,
  CKR_KEY_NOT_NEEDED, CKR_KEY_CHANGED, CKR_KEY_NEEDED, CKR_KEY_INDIGESTIBLE, CKR_KEY_FUNCTION_NOT_PERMITTED,
  CKR_KEY_NOT_WRAPPABLE, CKR_KEY_UNEXTRACTABLE, CKR_MECHANISM_INVALID, CKR_MECHANISM_PARAM_INVALID,
  CKR_OBJECT_HANDLE_INVALID, CKR_OPERATION_ACTIVE, CKR_OPERATION_NOT_INITIALIZED, CKR_PIN_INCORRECT,
  CKR_PIN_INVALID, CKR_PIN_LEN_RANGE, CKR_PIN_EXPIRED, CKR_PIN_LOCKED, CKR_SESSION_CLOSED, CKR_SESSION_COUNT,
  CKR_SESSION_HANDLE_INVALID, CKR_SESSION_PARALLEL_NOT_SUPPORTED, CKR_SESSION_READ_ONLY, CKR_SESSION_EXISTS,
  CKR_SESSION_READ_ONLY_EXISTS, CKR_SESSION_READ_WRITE_SO_EXISTS, CKR_SIGNATURE_INVALID, CKR_SIGNATURE_LEN_RANGE,
  CKR_TEMPLATE_INCOMPLETE, CKR_TEMPLATE_INCONSISTENT, CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_NOT_RECOGNIZED,
  CKR_TOKEN_WRITE_PROTECTED, CKR_UNWRAPPING_KEY_HANDLE_INVALID, CKR_UNWRAPPING_KEY_SIZE_RANGE,
  CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, CKR_USER_ALREADY_LOGGED_IN, CKR_USER_NOT_LOGGED_IN,
  CKR_USER_PIN_NOT_INITIALIZED, CKR_USER_TYPE_INVALID, CKR_USER_ANOTHER_ALREADY_LOGGED_IN, CKR_USER_TOO_MANY_TYPES,
  CKR_WRAPPED_KEY_INVALID, CKR_WRAPPED_KEY_LEN_RANGE, CKR_WRAPPING_KEY_HANDLE_INVALID, CKR_WRAPPING_KEY_SIZE_RANGE,
  CKR_WRAPPING_KEY_TYPE_INCONSISTENT, CKR_RANDOM_SEED_NOT_SUPPORTED, CKR_RANDOM_NO_RNG, CKR_DOMAIN_PARAMS_INVALID,
  CKR_CURVE_NOT_SUPPORTED, CKR_BUFFER_TOO_SMALL, CKR_SAVED_STATE_INVALID, CKR_INFORMATION_SENSITIVE,
  CKR_STATE_UNSAVEABLE, CKR_CRYPTOKI_NOT_INITIALIZED, CKR_CRYPTOKI_ALREADY_INITIALIZED, CKR_MUTEX_BAD,
  CKR_MUTEX_NOT_LOCKED, CKR_NEW_PIN_MODE, CKR_NEXT_OTP, CKR_EXCEEDED_MAX_ITERATIONS, CKR_FIPS_SELF_TEST_FAILED,
  CKR_LIBRARY_LOAD_FAILED, CKR_PIN_TOO_WEAK, CKR_PUBLIC_KEY_INVALID, CKR_FUNCTION_REJECTED,
};

bool rv_is_standard(CK_RV rv)
{
  for (size_t i = 0; i < sizeof STANDARD_RV / sizeof STANDARD_RV[0]; i++)
    if (STANDARD_RV[i] == rv)
      return true;
  return false;
}

static bool is_status_word(uint32_t code)
{
  return (code >= 0x6000 && code <= 0x6FFF) || (code >= 0x9000 && code <= 0x9FFF);
}

/* The standard code that says best what an internal failure without a translation of its own means
 * to a caller: the token's refusals and the transport's failures are the device's, everything else
 * a function that could not be performed. */
static CK_RV family_rv(uint32_t code)
{
  if (code == 0x6A84)
    return CKR_DEVICE_MEMORY; /* not enough memory on the token */
  if (is_status_word(code) || RC_IS_TRANSPORT(code))
    return CKR_DEVICE_ERROR;
  switch ((int32_t)code) {
  case CR_ERR_MEMORY: return CKR_HOST_MEMORY;
  case CR_ERR_SIGNATURE: return CKR_SIGNATURE_INVALID;
  case CR_ERR_KEY_LIMIT: return CKR_EXCEEDED_MAX_ITERATIONS;
  case CR_ERR_KEY_TYPE: return CKR_KEY_TYPE_INCONSISTENT;
  default: return CKR_FUNCTION_FAILED;
  }
}

/* Internal codes are 32-bit: the result never carries bits 32..63, whatever the code's sign. A default
 * of 0xFFFFFFFF passes the internal code through for the layers below the entry points; without a
 * default the result is a code of the standard. */
CK_RV err2ret(int32_t code, CK_RV fallback)
{
  uint32_t unsigned_code = (uint32_t)code;
  if (fallback == 0xFFFFFFFFu)
    return unsigned_code;
  if (unsigned_code <= 0x5FFF && rv_is_standard(unsigned_code))
    return unsigned_code;
  switch (unsigned_code) {
  case 0x6982: return CKR_USER_NOT_LOGGED_IN;
  case 0x9130: return CKR_ARGUMENTS_BAD;
  case 0x80000701: return CKR_DATA_INVALID;
  case 0x80000A04: return CKR_DATA_LEN_RANGE;
  case RC_NO_MEMORY: return CKR_HOST_MEMORY;
  case RC_SC_SILENT: return CKR_DEVICE_ERROR;
  default: break;
  }
  /* A caller's own default stands: the extension functions answer with the vendor results their
   * callers rely on. */
  if (fallback != 0)
    return fallback;
  return family_rv(unsigned_code);
}

CK_RV pin_refused(uint32_t rc)
{
  if (RC_IS_TRANSPORT(rc))
    return err2ret((int32_t)rc, 0);
  return err2ret((int32_t)rc, CKR_PIN_INCORRECT);
}
