// The certificate and message half of the badly answering CSP: every call fails.
#include "csp/CryptoApi.h"

extern "C" {

// Defines a function that ignores its arguments and returns 0, which is false for BOOL and a null
// pointer for the certificate and store types. The return type is a parameter because this half of
// the interface has both kinds. Default visibility and C linkage keep the plain name findable when
// the library is loaded at run time. No error code is set here: the last error belongs to
// FakeCsp.cpp.
#define ORVEX_FAKE_FAILING(type, name, ...)                                                                  \
    __attribute__((visibility("default"))) type name(__VA_ARGS__)                                            \
    {                                                                                                        \
        return 0;                                                                                            \
    }

// The parameters have no names, so nothing is written through them: output buffers, lengths and
// context pointers stay as the caller left them. The freeing and closing calls below also return
// 0.
ORVEX_FAKE_FAILING(BOOL, CryptEncryptMessage, PCRYPT_ENCRYPT_MESSAGE_PARA, DWORD, PCCERT_CONTEXT[],
                   const BYTE*, DWORD, BYTE*, DWORD*)
ORVEX_FAKE_FAILING(BOOL, CryptDecryptMessage, PCRYPT_DECRYPT_MESSAGE_PARA, const BYTE*, DWORD, BYTE*, DWORD*,
                   PCCERT_CONTEXT*)
ORVEX_FAKE_FAILING(BOOL, CryptVerifyDetachedMessageSignature, PCRYPT_VERIFY_MESSAGE_PARA, DWORD, const BYTE*,
                   DWORD, DWORD, const BYTE*[], DWORD[], PCCERT_CONTEXT*)
ORVEX_FAKE_FAILING(BOOL, CryptVerifyMessageSignature, PCRYPT_VERIFY_MESSAGE_PARA, DWORD, const BYTE*, DWORD,
                   BYTE*, DWORD*, PCCERT_CONTEXT*)
ORVEX_FAKE_FAILING(PCCERT_CONTEXT, CertCreateCertificateContext, DWORD, const BYTE*, DWORD)
ORVEX_FAKE_FAILING(BOOL, CertFreeCertificateContext, PCCERT_CONTEXT)
ORVEX_FAKE_FAILING(HCERTSTORE, CertOpenStore, LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*)
ORVEX_FAKE_FAILING(BOOL, CertCloseStore, HCERTSTORE, DWORD)
ORVEX_FAKE_FAILING(BOOL, CertAddCertificateContextToStore, HCERTSTORE, PCCERT_CONTEXT, DWORD, PCCERT_CONTEXT*)
ORVEX_FAKE_FAILING(BOOL, CertSetCertificateContextProperty, PCCERT_CONTEXT, DWORD, DWORD, const void*)
ORVEX_FAKE_FAILING(PCCERT_CONTEXT, CertFindCertificateInStore, HCERTSTORE, DWORD, DWORD, DWORD, const void*,
                   PCCERT_CONTEXT)
ORVEX_FAKE_FAILING(BOOL, CertAddEncodedCertificateToStore, HCERTSTORE, DWORD, const BYTE*, DWORD, DWORD,
                   PCCERT_CONTEXT*)

} // extern "C"
