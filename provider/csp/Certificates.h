#pragma once

#include "csp/CryptoApi.h"
#include "pki/asn1/ByteVector.h"
#include "provider/csp/Wrapper.h"

#include <memory>
#include <string_view>

namespace capi
{

// A CSP certificate context, freed with the object.
class CertContext
{
  public:
    explicit CertContext(const ByteVector& der);
    explicit CertContext(PCCERT_CONTEXT context);
    ~CertContext();
    CertContext(const CertContext&) = delete;
    CertContext& operator=(const CertContext&) = delete;

    PCCERT_CONTEXT get() const { return context_; }
    PCCERT_CONTEXT* getPtr() { return &context_; }
    ByteVector encoded() const;

  private:
    // Keeps the CSP's libraries loaded until the handle is released, whatever else lets go of them first.
    std::shared_ptr<Wrapper> wrapper_;
    PCCERT_CONTEXT context_ = nullptr;
};

// One of the current user's system certificate stores ("MY", "ROOT"), closed with the object.
class CertStore
{
  public:
    explicit CertStore(std::wstring_view storeName);
    ~CertStore();
    CertStore(const CertStore&) = delete;
    CertStore& operator=(const CertStore&) = delete;

    // The store's copy of the certificate; CertificateNotFound when the store lacks it.
    std::unique_ptr<CertContext> findCertificate(const ByteVector& der) const;
    HCERTSTORE get() const { return store_; }
    HCERTSTORE* getPtr() { return &store_; }

  private:
    // Keeps the CSP's libraries loaded until the handle is released, whatever else lets go of them first.
    std::shared_ptr<Wrapper> wrapper_;
    HCERTSTORE store_ = nullptr;
};

} // namespace capi
