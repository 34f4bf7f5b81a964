#include "module/src/frame.h"

/* Internal codes are 32-bit: the result never carries bits 32..63, whatever the code's sign. */
CK_RV err2ret(int32_t code, CK_RV fallback)
{
  uint32_t unsigned_code = (uint32_t)code;
  if (fallback == 0xFFFFFFFFu)
    return unsigned_code;
  if (unsigned_code <= 0x5FFF)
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
  if (fallback != 0)
    return fallback;
  return (CK_RV)(unsigned_code | 0x80000000u);
}
