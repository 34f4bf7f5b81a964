// The last error of the CSP's calls, one per thread, shared by libcapi10 and libcapi20.

#include "csp/CryptoApi.h"

namespace
{
thread_local DWORD lastError = 0;
}

extern "C" {

DWORD GetLastError(void)
{
    return lastError;
}

void SetLastError(DWORD dwErrCode)
{
    lastError = dwErrCode;
}

} // extern "C"
