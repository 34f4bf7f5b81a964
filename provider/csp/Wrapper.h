#pragma once

#include "base/fs/DynamicLibrary.h"
#include "csp/CryptoApi.h"

#include <memory>

namespace capi
{

// The folder of the CSP's libraries (with its trailing slash).
extern const char* const CSP_LIB_DIR;

// The one process-wide binding to the CSP: its three libraries, loaded at the first CSP operation, and
// the functions the system calls, resolved by name. A binding that fails is not kept, so a later
// operation tries again (after the CSP has been installed).
class Wrapper
{
  public:
    // LoadLibraryError for a missing library, std::runtime_error for a missing function.
    static std::shared_ptr<Wrapper> instance();
    Wrapper();
    Wrapper(const Wrapper&) = delete;
    Wrapper& operator=(const Wrapper&) = delete;

    decltype(&::CryptAcquireContextA) CryptAcquireContextA;
    decltype(&::CryptReleaseContext) CryptReleaseContext;
    decltype(&::CryptGetProvParam) CryptGetProvParam;
    decltype(&::CryptSetProvParam) CryptSetProvParam;
    decltype(&::CryptGenKey) CryptGenKey;
    decltype(&::CryptGetUserKey) CryptGetUserKey;
    decltype(&::CryptImportKey) CryptImportKey;
    decltype(&::CryptDestroyKey) CryptDestroyKey;
    decltype(&::CryptGetKeyParam) CryptGetKeyParam;
    decltype(&::CryptSetKeyParam) CryptSetKeyParam;
    decltype(&::CryptExportKey) CryptExportKey;
    decltype(&::CryptCreateHash) CryptCreateHash;
    decltype(&::CryptDestroyHash) CryptDestroyHash;
    decltype(&::CryptHashData) CryptHashData;
    decltype(&::CryptSignHashA) CryptSignHashA;
    decltype(&::CryptVerifySignatureA) CryptVerifySignatureA;
    decltype(&::CryptGetHashParam) CryptGetHashParam;
    decltype(&::CryptSetHashParam) CryptSetHashParam;
    decltype(&::GetLastError) GetLastError;
    decltype(&::CryptEncryptMessage) CryptEncryptMessage;
    decltype(&::CryptDecryptMessage) CryptDecryptMessage;
    decltype(&::CryptVerifyDetachedMessageSignature) CryptVerifyDetachedMessageSignature;
    decltype(&::CryptVerifyMessageSignature) CryptVerifyMessageSignature;
    decltype(&::CertCreateCertificateContext) CertCreateCertificateContext;
    decltype(&::CertFreeCertificateContext) CertFreeCertificateContext;
    decltype(&::CertOpenStore) CertOpenStore;
    decltype(&::CertCloseStore) CertCloseStore;
    decltype(&::CertAddCertificateContextToStore) CertAddCertificateContextToStore;
    decltype(&::CertSetCertificateContextProperty) CertSetCertificateContextProperty;
    decltype(&::CertFindCertificateInStore) CertFindCertificateInStore;
    decltype(&::CertAddEncodedCertificateToStore) CertAddEncodedCertificateToStore;

  private:
    DynamicLibrary capi10_;
    DynamicLibrary capi20_;
    DynamicLibrary rdrsup_;
};

// Reads the CSP's last error and throws the exception that belongs to it; call it right after the
// failing CSP call.
[[noreturn]] void handleError();

} // namespace capi
