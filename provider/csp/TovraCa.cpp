#include "provider/csp/TovraCa.h"

#include "provider/csp/CapiErrors.h"
#include "provider/csp/Certificates.h"
#include "provider/csp/CryptoProContainer.h"
#include "provider/csp/Wrapper.h"
#include "provider/errors/CpTexts.h"

#include <iterator>

namespace crypto_api
{

namespace
{

// The build chooses the file (ORVEX_TOVRA_CA_DER).
const std::uint8_t TOVRA_CA_BYTES[] = {
#include "tovra-ca.der.inc"
};

constexpr DWORD ENCODING = 0x10001;
constexpr DWORD ADD_NEW = 1;

} // namespace

const ByteVector TOVRA_CA(std::begin(TOVRA_CA_BYTES), std::end(TOVRA_CA_BYTES));

// Both answer a missing CSP with its missing-provider error, as every other CSP operation does, rather
// than with the library loader's text.
void importTovraCa()
{
    CryptoProContainer::checkInstalled();
    const capi::CertStore store(L"ROOT");
    const capi::CertContext parsed(TOVRA_CA);
    PCCERT_CONTEXT stored = nullptr;
    const auto wrapper = capi::Wrapper::instance();
    if (!wrapper->CertAddEncodedCertificateToStore(store.get(), ENCODING, TOVRA_CA.data(),
                                                   static_cast<DWORD>(TOVRA_CA.size()), ADD_NEW, &stored)) {
        const std::uint32_t code = wrapper->GetLastError();
        if (code == CRYPT_E_EXISTS)
            throw CryptoApiError(code, cp::localization().message("CP-005024"));
        capi::throwForCode(code);
    }
    if (stored != nullptr)
        const capi::CertContext release(stored);
}

bool findTovraCa()
{
    CryptoProContainer::checkInstalled();
    const capi::CertStore store(L"ROOT");
    try {
        store.findCertificate(TOVRA_CA);
        return true;
    } catch (const CertificateNotFound&) {
        return false;
    }
}

} // namespace crypto_api
