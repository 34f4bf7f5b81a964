// libFuzzer target for the CMS and XML-signature readers: signed data in every format, signer
// information, attributes, ESS certificate identifiers, enveloped data and recipients, XML signatures.
// Every reader may only answer or throw a standard exception; crashes and sanitizer reports are findings.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "pki/asn1/Tlv.h"
#include "pki/cms/Pkcs7.h"
#include "pki/cms/Pkcs7Enveloped.h"
#include "pki/xmldsig/XmlSignature.h"

namespace {

template <typename Call>
void guarded(Call call)
{
    try {
        call();
    } catch (const std::exception&) {
        // refusing malformed input is the expected outcome
    }
}

void signedData(const ByteVector& data, pkcs7::Format format)
{
    const Pkcs7 message(data, format);
    guarded([&] { (void)message.content(); });
    for (const SignerInfo& signer : message.signerInfos()) {
        guarded([&] { (void)signer.digest(); });
        guarded([&] { (void)signer.derEncoding(format); });
        guarded([&] { (void)pkcs9::EssCertIdV2(signer.attributes().getSingleValue(pkcs9::oid::SIGNING_CERTIFICATE_V2)); });
    }
    guarded([&] { (void)message.derEncoding(true); });
}

void envelopedData(const ByteVector& data)
{
    const Pkcs7Enveloped message(data);
    for (const RecipientInfo& recipient : message.recipientInfos()) (void)recipient.derEncoding();
    guarded([&] { (void)Pkcs7Enveloped(message.derEncoding()); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const ByteVector data(bytes, bytes + size);
    for (const pkcs7::Format format : {pkcs7::BANK, pkcs7::STANDARD, pkcs7::CERTIFICATE})
        guarded([&] { signedData(data, format); });
    guarded([&] { (void)SignerInfo(data, {}, pkcs7::STANDARD); });
    guarded([&] { (void)pkcs9::Attributes(Tlv(data).value()).derEncoding(); });
    guarded([&] { (void)pkcs9::EssCertIdV2(data); });
    guarded([&] { envelopedData(data); });
    guarded([&] { (void)RecipientInfo(data).derEncoding(); });
    guarded([&] {
        const auto parsed = xmldsig::parseXml(std::string_view(reinterpret_cast<const char*>(bytes), size));
        (void)xmldsig::serializeSignedInfo(parsed.first);
    });
    return 0;
}
