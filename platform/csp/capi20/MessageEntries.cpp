// The CryptoAPI 2.0 message functions: not offered by this CSP.

#include "platform/csp/core/Entry.h"

using namespace csp;

namespace
{

BOOL notSupported()
{
    SetLastError(NTE_NOT_SUPPORTED);
    return 0;
}

} // namespace

extern "C" {

BOOL CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA, DWORD, PCCERT_CONTEXT[], const BYTE*, DWORD, BYTE*, DWORD*)
{
    return notSupported();
}

BOOL CryptDecryptMessage(PCRYPT_DECRYPT_MESSAGE_PARA, const BYTE*, DWORD, BYTE*, DWORD*, PCCERT_CONTEXT*)
{
    return notSupported();
}

BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA, DWORD, const BYTE*, DWORD, DWORD, const BYTE*[],
                                         DWORD[], PCCERT_CONTEXT*)
{
    return notSupported();
}

BOOL CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA, DWORD, const BYTE*, DWORD, BYTE*, DWORD*,
                                 PCCERT_CONTEXT*)
{
    return notSupported();
}

} // extern "C"
