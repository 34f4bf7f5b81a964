// CertCreateCertificateContext, CertFreeCertificateContext, CertSetCertificateContextProperty.

#include "platform/csp/capi20/CertificateObjects.h"
#include "platform/csp/core/Entry.h"

namespace csp
{

namespace
{

constexpr std::size_t MAX_WIDE_TEXT = 1024;

// Null gives an empty string, the same as empty text, so the two cannot be told apart afterwards.
std::u16string wideText(const wchar_t* text)
{
    std::u16string result;
    if (text == nullptr)
        return result;
    for (std::size_t i = 0; text[i] != 0; ++i) {
        // Text of exactly 1024 characters passes, its zero being found at index 1024; one more
        // character is refused, so reading never goes past that index. Where wchar_t has four
        // bytes, a value such as 0x1F600 does not fit one char16_t and is refused, not cut short.
        if (i == MAX_WIDE_TEXT || static_cast<std::uint32_t>(text[i]) > 0xFFFF)
            throw CspError(ERROR_INVALID_PARAMETER);
        result.push_back(static_cast<char16_t>(text[i]));
    }
    return result;
}

std::optional<KeyProvInfo> keyProvInfoOf(const void* data)
{
    // Null data removes the property, in the context and, through setProperty, in its store.
    if (data == nullptr)
        return std::nullopt;
    const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(data);
    KeyProvInfo result;
    // The names are copied, so the caller may free its structure as soon as the call returns.
    result.containerName = wideText(info->pwszContainerName);
    result.providerName = wideText(info->pwszProvName);
    result.provType = info->dwProvType;
    result.flags = info->dwFlags;
    result.keySpec = info->dwKeySpec;
    return result;
}

void setProperty(CertificateObject& certificate, DWORD property, const void* data)
{
    if (property != CERT_KEY_PROV_INFO_PROP_ID)
        throw CspError(ERROR_INVALID_PARAMETER);
    certificate.keyProvInfo = keyProvInfoOf(data);
    if (certificate.storeName.empty())
        return;
    // A context of a store: the store's copy changes too.
    updateStore(certificate.storeName, [&](std::vector<StoredCertificate>& entries) {
        // The store may have changed since this context was made, so its index may point past the
        // end or at another certificate. Comparing the encoded bytes keeps the property from
        // landing on the wrong entry.
        if (certificate.storeIndex >= entries.size() || entries[certificate.storeIndex].encoded != certificate.encoded)
            throw CspError(CRYPT_E_NOT_FOUND);
        entries[certificate.storeIndex].keyProvInfo = certificate.keyProvInfo;
    });
}

} // namespace

} // namespace csp

using namespace csp;

extern "C" {

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded)
{
    return guarded<PCCERT_CONTEXT>(nullptr, [&] {
        // The encoding is a set of bits: X509_ASN_ENCODING combined with PKCS_7_ASN_ENCODING
        // passes, PKCS_7_ASN_ENCODING alone does not.
        if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || pbCertEncoded == nullptr)
            throw CspError(ERROR_INVALID_PARAMETER);
        // The empty store name makes later property changes stay in this context.
        return newCertificateContext(der::View(pbCertEncoded, cbCertEncoded), std::nullopt, nullptr, {}, 0);
    });
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext)
{
    return entry([&] {
        // Null is accepted and does nothing; a context already freed fails with
        // ERROR_INVALID_PARAMETER.
        if (pCertContext != nullptr)
            freeCertificateContext(pCertContext);
    });
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags, const void* pvData)
{
    return entry([&] { setProperty(certificateObject(pCertContext), dwPropId, pvData); });
}

} // extern "C"
