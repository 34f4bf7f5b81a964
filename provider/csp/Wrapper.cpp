/*
 * Loads the CSP's three libraries and fills a table of function pointers from them. The first call
 * of instance builds the table, and later calls share it through m_instance. The constructor
 * either resolves every entry or throws, so callers can use any pointer without a check.
 */
#include "provider/csp/Wrapper.h"

#include <string>

namespace capi
{

#ifdef ORVEX_CSP_LIB_DIR_FOR_TESTS
// libraryPath adds the file name without a separator, so this value needs its trailing slash too.
const char* const CSP_LIB_DIR = ORVEX_CSP_LIB_DIR_FOR_TESTS;
#else
const char* const CSP_LIB_DIR = "/opt/cprocsp/lib/";
#endif

namespace
{

std::shared_ptr<Wrapper> m_instance;

std::string libraryPath(const char* baseName)
{
    return std::string(CSP_LIB_DIR) + dll::makeLibraryName(baseName);
}

template <class Function> void resolve(Function& entry, const DynamicLibrary& library, const char* name)
{
    // The pointer type comes from the member, declared from the CSP header, but nothing checks
    // that the name belongs to that member; keep the two in step when adding an entry.
    entry = reinterpret_cast<Function>(library.getFunction(name));
}

} // namespace

std::shared_ptr<Wrapper> Wrapper::instance()
{
    // When the constructor throws, the assignment does not happen and m_instance stays empty,
    // which is what lets the next call try again.
    if (!m_instance)
        m_instance = std::make_shared<Wrapper>();
    // The caller gets shared ownership, so the libraries stay loaded for a holder that outlives
    // this static pointer.
    return m_instance;
}

Wrapper::Wrapper()
    : capi10_(libraryPath("capi10")), capi20_(libraryPath("capi20")), rdrsup_(libraryPath("rdrsup"))
{
    resolve(CryptAcquireContextA, capi10_, "CryptAcquireContextA");
    resolve(CryptReleaseContext, capi10_, "CryptReleaseContext");
    resolve(CryptGetProvParam, capi10_, "CryptGetProvParam");
    resolve(CryptSetProvParam, capi10_, "CryptSetProvParam");
    resolve(CryptGenKey, capi10_, "CryptGenKey");
    resolve(CryptGetUserKey, capi10_, "CryptGetUserKey");
    resolve(CryptImportKey, capi10_, "CryptImportKey");
    resolve(CryptDestroyKey, capi10_, "CryptDestroyKey");
    resolve(CryptGetKeyParam, capi10_, "CryptGetKeyParam");
    resolve(CryptSetKeyParam, capi10_, "CryptSetKeyParam");
    resolve(CryptExportKey, capi10_, "CryptExportKey");
    resolve(CryptCreateHash, capi10_, "CryptCreateHash");
    resolve(CryptDestroyHash, capi10_, "CryptDestroyHash");
    resolve(CryptHashData, capi10_, "CryptHashData");
    resolve(CryptSignHashA, capi10_, "CryptSignHashA");
    resolve(CryptVerifySignatureA, capi10_, "CryptVerifySignatureA");
    resolve(CryptGetHashParam, capi10_, "CryptGetHashParam");
    resolve(CryptSetHashParam, capi10_, "CryptSetHashParam");
    // This is the one entry with a fallback; any other function that cannot be resolved fails the
    // whole binding.
    try {
        resolve(GetLastError, rdrsup_, "GetLastError");
    } catch (...) {
        // older reader-support libraries leave the last error to libcapi10
        resolve(GetLastError, capi10_, "GetLastError");
    }
    resolve(CryptEncryptMessage, capi20_, "CryptEncryptMessage");
    resolve(CryptDecryptMessage, capi20_, "CryptDecryptMessage");
    resolve(CryptVerifyDetachedMessageSignature, capi20_, "CryptVerifyDetachedMessageSignature");
    resolve(CryptVerifyMessageSignature, capi20_, "CryptVerifyMessageSignature");
    resolve(CertCreateCertificateContext, capi20_, "CertCreateCertificateContext");
    resolve(CertFreeCertificateContext, capi20_, "CertFreeCertificateContext");
    resolve(CertOpenStore, capi20_, "CertOpenStore");
    resolve(CertCloseStore, capi20_, "CertCloseStore");
    resolve(CertAddCertificateContextToStore, capi20_, "CertAddCertificateContextToStore");
    resolve(CertSetCertificateContextProperty, capi20_, "CertSetCertificateContextProperty");
    resolve(CertFindCertificateInStore, capi20_, "CertFindCertificateInStore");
    resolve(CertAddEncodedCertificateToStore, capi20_, "CertAddEncodedCertificateToStore");
}

} // namespace capi
