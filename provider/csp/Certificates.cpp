/*
 * Ties CryptoAPI certificate and store handles to object lifetime. A constructor that gets a null
 * handle throws through handleError, so a constructed object starts with a usable one, and the
 * destructors swallow exceptions because they may run during unwinding.
 */
#include "provider/csp/Certificates.h"

#include "provider/csp/CapiErrors.h"
#include "provider/csp/Wrapper.h"

#include <string>

namespace capi
{

namespace
{

constexpr DWORD ENCODING = 0x10001;

} // namespace

CertContext::CertContext(const ByteVector& der)
    : wrapper_(Wrapper::instance()),
      context_(wrapper_->CertCreateCertificateContext(ENCODING, der.data(), static_cast<DWORD>(der.size())))
{
    if (context_ == nullptr)
        handleError();
}

CertContext::CertContext(PCCERT_CONTEXT context) : wrapper_(Wrapper::instance()), context_(context)
{
    if (context_ == nullptr)
        handleError();
}

CertContext::~CertContext()
{
    if (context_ == nullptr)
        return;
    try {
        wrapper_->CertFreeCertificateContext(context_);
    } catch (...) {
    }
}

ByteVector CertContext::encoded() const
{
    return ByteVector(context_->pbCertEncoded, context_->pbCertEncoded + context_->cbCertEncoded);
}

CertStore::CertStore(std::wstring_view storeName) : wrapper_(Wrapper::instance())
{
    // A string_view need not end in a null character, which the call below relies on; the copy
    // supplies it.
    const std::wstring name(storeName);
    store_ = wrapper_->CertOpenStore(reinterpret_cast<LPCSTR>(10), ENCODING, 0, 0x10000, name.c_str());
    if (store_ == nullptr)
        handleError();
}

CertStore::~CertStore()
{
    if (store_ == nullptr)
        return;
    try {
        wrapper_->CertCloseStore(store_, 0);
    } catch (...) {
    }
}

std::unique_ptr<CertContext> CertStore::findCertificate(const ByteVector& der) const
{
    const CertContext wanted(der);
    try {
        // A null result makes the CertContext constructor throw, so a failed search ends in the
        // catch below. Code 0x80092004, for one, arrives there as a CryptoApiError and leaves as
        // CertificateNotFound.
        return std::make_unique<CertContext>(Wrapper::instance()->CertFindCertificateInStore(
            store_, ENCODING, 0, 0xD0000, wanted.get(), nullptr));
    } catch (const CryptoApiError&) {
        throw CertificateNotFound();
    }
}

} // namespace capi
