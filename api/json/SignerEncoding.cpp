#include "api/json/SignerEncoding.h"

#include "api/json/ResultEncoding.h"
#include "base/json/BinaryFormat.h"
#include "base/system/BetweenItems.h"
#include "pki/asn1/Tlv.h"
#include "pki/cms/CmsErrors.h"
#include "pki/cms/Pkcs7.h"

namespace conv
{

std::vector<Pkcs9Attribute> parseSignedAttributes(const pkcs9::Attributes& attributes, std::string_view format)
{
    std::vector<Pkcs9Attribute> list;
    for (const auto& [oid, values] : attributes.get()) {
        if (values.empty())
            continue;
        const Tlv last(*values.rbegin()); // the set is ordered byte-wise: this is its greatest value
        list.push_back(Pkcs9Attribute{oid.toString(), last.tag(), binary_to_format(last.value(), format)});
    }
    return list;
}

nlohmann::json signerInfoToJson(const SignerInfo& signer, std::string_view format)
{
    nlohmann::json object{
        {"serialNumber", binary_to_format(signer.serial(), format)},
        {"signAlgorithmName", signer.signAlgorithmId().name()},
        {"signAlgorithmOid", signer.signAlgorithmId().oid().toString()},
        {"digestAlgorithmName", signer.digestAlgorithmId().name()},
        {"digestAlgorithmOid", signer.digestAlgorithmId().oid().toString()},
        {"signature", binary_to_format(signer.signature(pkcs7::BANK), format)},
        {"digest", binary_to_format(signer.digest(), format)},
        {"attributes", parseSignedAttributes(signer.attributes(), format)},
    };
    const X509 certificate = signer.x509();
    if (!certificate.empty())
        object["x509"] = binary_to_format(certificate.data(), format);
    return object;
}

namespace
{

// The answer repeats a certificate for every signer that names it, so a message of a few megabytes whose
// thousands of signers name one large certificate would be answered with gigabytes. What the signers'
// certificates may add to the answer is bounded by the message's own size; messages whose signers each
// have a certificate of their own, or share a small one, stay far below it.
constexpr std::size_t CERTIFICATES_PER_MESSAGE_BYTE = 4;
constexpr std::size_t CERTIFICATE_BYTES_ALWAYS_ANSWERED = std::size_t{1} << 20;

void checkCertificatesFitTheAnswer(const std::vector<SignerInfo>& signers, std::size_t messageSize)
{
    const std::size_t allowed = CERTIFICATES_PER_MESSAGE_BYTE * messageSize + CERTIFICATE_BYTES_ALWAYS_ANSWERED;
    std::size_t total = 0;
    for (const SignerInfo& signer : signers) {
        total += signer.x509().data().size();
        if (total > allowed)
            ParseCmsContainerError::raise("PKCS-001005");
    }
}

} // namespace

nlohmann::json cmsSignToJson(const std::vector<std::uint8_t>& der, std::string_view format, bool internetBankingMode)
{
    // read and answered signer by signer, between which the request process may serve other sites
    const Pkcs7 cms(der, pkcs7::formatOf(internetBankingMode), between_items::yield);
    const std::vector<SignerInfo> found = cms.signerInfos();
    checkCertificatesFitTheAnswer(found, der.size());
    nlohmann::json signers = nlohmann::json::array();
    for (const SignerInfo& signer : found) {
        if (&signer != &found.front())
            between_items::yield();
        signers.push_back(signerInfoToJson(signer, format));
    }
    return {{"content", binary_to_format(cms.content(), format)}, {"signerInfos", signers}};
}

} // namespace conv
