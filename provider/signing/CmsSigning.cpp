#include "provider/signing/CmsSigning.h"

#include "base/text/Convert.h"
#include "base/text/Hex.h"
#include "pki/asn1/Asn1Time.h"
#include "pki/asn1/Der.h"
#include "pki/cms/CmsErrors.h"
#include "provider/errors/CpTexts.h"
#include "provider/keystore/KeyStore.h"

#include <charconv>
#include <stdexcept>

namespace
{

// Decimal digits only: a sign, blanks or trailing text would otherwise be read as some other number.
std::uint64_t parseUnsigned(const std::string& text)
{
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc::result_out_of_range)
        throw std::out_of_range("attribute integer out of range: " + text);
    if (ec != std::errc() || ptr != end)
        throw std::invalid_argument("attribute integer is not a decimal number: " + text);
    return value;
}

ByteVector attributeValue(const Pkcs9Attribute& attribute)
{
    switch (attribute.tag) {
    case 1:
        return der::encode(der::Boolean{conv::str_to_bool(attribute.value)});
    case 2:
        return der::encode(parseUnsigned(attribute.value));
    case 4:
        return der::encode(ByteVector(conv::hex_to_bytes(attribute.value)));
    case 5:
        return der::encode();
    case 6:
        return der::encode(ObjectIdentifier(attribute.value));
    case 12:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 26:
        return der::encodeString(attribute.tag, attribute.value);
    case 23:
    case 24:
        return Asn1Time(std::string_view(attribute.value)).derEncoding();
    default:
        throw IncorrectPKCS9Attribute();
    }
}

} // namespace

pkcs9::Attributes parseSignedAttributes(const std::vector<Pkcs9Attribute>& attributes)
{
    pkcs9::Attributes result;
    for (const auto& attribute : attributes) {
        const ObjectIdentifier oid(attribute.oid);
        if (oid == pkcs9::oid::CONTENT_TYPE || oid == pkcs9::oid::MESSAGE_DIGEST)
            throw IncorrectPKCS9Attribute();
        result.insert(oid, attributeValue(attribute));
    }
    return result;
}

std::vector<pkcs9::Attributes> generateSignedAttributes(const std::shared_ptr<KeyStore>& store,
                                                        const std::vector<DataForSign>& items,
                                                        const X509& certificate, const AlgorithmId& digestAlgorithm,
                                                        const ByteVector& contentIdPrefix, bool isPelmo)
{
    const ByteVector certificateHash =
        certificate.empty() ? ByteVector()
                            : store->digest(certificate.data(), getDigestAlgorithm(certificate.algorithm()), ENDIAN_0,
                                            gost3411::CRYPTOPRO_PARAM_SET.toString());
    const auto format = pkcs7::formatOf(isPelmo);
    std::vector<pkcs9::Attributes> result;
    result.reserve(items.size());
    for (const auto& item : items) {
        if (item.attached && !item.cmsSign.empty() && Pkcs7(item.cmsSign, format).content() != item.dataForSign)
            throw std::invalid_argument(cp::localization().message("CP-011003"));
        const ByteVector digest =
            item.computeDigest ? store->digest(item.dataForSign,
                                               digestAlgorithm.isSha() ? item.rsaHashAlgorithm : digestAlgorithm,
                                               isPelmo ? ENDIAN_1 : ENDIAN_0, gost3411::paramSet(isPelmo))
                               : item.dataForSign;
        const pkcs9::EssCertIdV2 signingCertificate = item.addSigningCertV2 && !certificateHash.empty()
                                                          ? pkcs9::signingCertificateV2(certificate, certificateHash)
                                                          : pkcs9::EssCertIdV2();
        const ByteVector contentId =
            item.addContentIdentifier ? pkcs9::contentIdentifier(contentIdPrefix) : ByteVector();
        result.push_back(pkcs9::generateSignedAttributes(digest, parseSignedAttributes(item.attributes),
                                                         item.addSigningTime, signingCertificate, contentId,
                                                         pkcs9::contentReference(item.cmsReferences, isPelmo)));
    }
    return result;
}

std::vector<ByteVector> formCms(const std::vector<Pkcs7>& signatures, const std::vector<DataForSign>& items,
                                bool isPelmo)
{
    std::vector<ByteVector> result;
    result.reserve(signatures.size());
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        const DataForSign& item = items.at(i);
        if (item.cmsSign.empty()) {
            Pkcs7 signature = signatures[i];
            // A signature over a ready digest has no content to carry.
            if (item.computeDigest && item.attached)
                signature.setContent(item.dataForSign);
            result.push_back(signature.derEncoding(item.addUserCertificate));
            continue;
        }
        Pkcs7 joined(item.cmsSign, pkcs7::formatOf(isPelmo));
        joined.addSignerInfo(signatures[i].signerInfos().at(0));
        result.push_back(joined.derEncoding(item.addUserCertificate));
    }
    return result;
}
