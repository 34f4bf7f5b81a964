#include "commands/crypto/CertificateId.h"
#include "commands/crypto/CommandParams.h"
#include "commands/crypto/CryptoProviderCommand.h"
#include "commands/crypto/SerialNumber.h"

#include "api/json/ResultEncoding.h"
#include "base/errors/CommandErrors.h"
#include "base/json/BinaryFormat.h"
#include "base/text/Hex.h"
#include "pki/x509/Pem.h"
#include "pki/x509/TbsCertificate.h"
#include "pki/x509/X509.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/ICryptoProvider.h"

#include <string>
#include <vector>

namespace
{

// Every command that takes a certificate category reads it the same way; the user's own is the default.
CertType certType(const nlohmann::json& params)
{
    return params.value("certType", CertType{1});
}

} // namespace

// "/certificate/import": a certificate (DER or PEM) or a revocation list into the current store; the id
// is answered in hexadecimal whatever "format" says.
void CryptoProviderCommand::certificateImport()
{
    const nlohmann::json& params = this->params();
    const ByteVector data = conv::json_to_binary(params, "x509", "hex", false);
    setResult(conv::bytes_to_hex(provider_->importCertificate(data, certType(params))));
}

// "/certificate/delete": for the user's own category the provider removes the current key's certificate
// whatever "certId" names; the id only leaves its cache.
void CryptoProviderCommand::certificateDelete()
{
    const nlohmann::json& params = this->params();
    const ByteVector id = crypto_command::certId(params, false);
    provider_->deleteCertificate(id, certType(params));
    setResult(nlohmann::json::object());
}

// "/certificates/list": the current store's certificates of one category, in the provider's order.
void CryptoProviderCommand::certificatesList()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    nlohmann::json answer = nlohmann::json::array();
    for (const X509& certificate : provider_->certificates(certType(params)))
        answer.push_back(conv::certificateToJson(certificate, format));
    setResult(answer);
}

// "/certificate/parse": the properties of a certificate the page holds, DER or PEM; no store is involved.
void CryptoProviderCommand::certificateParse()
{
    const nlohmann::json& params = this->params();
    ByteVector der = conv::json_to_binary(params, "x509", "hex", false);
    if (cert::isPemFormat(der))
        der = conv::pem_to_x509(der);
    const X509 certificate(der);
    // The answer's converter leaves out what it cannot read; a certificate that does not parse at all is
    // the parser's error instead of an empty answer.
    (void)certificate.tbsCertInfo();
    (void)certificate.signature();
    setResult(nlohmann::json(certificate));
}

// "/certificate/key/set": the key of a certificate becomes current; a certificate without a key in the
// store is answered with null and leaves the current key alone.
void CryptoProviderCommand::certificateKeySet()
{
    const ByteVector id = crypto_command::certId(params(), false);
    try {
        setResult(nlohmann::json(provider_->setKeyByCertificate(id)));
    } catch (const KeyNotFound&) {
        setResult(nullptr);
    }
}

// "/certificate/verify": a chain against trusted certificates and revocation lists; any list may be empty.
// A failed check is the provider's error naming the index of the certificate that failed.
void CryptoProviderCommand::certificateVerify()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    const auto chain = crypto_command::binaryList(params, "certificateChain", format);
    const auto trusted = crypto_command::binaryList(params, "trustedCertificates", format);
    const auto crls = crypto_command::binaryList(params, "crls", format);
    provider_->verifyCertificate(chain, trusted, crls);
    setResult(nlohmann::json::object());
}

// "/certificate/installToSystemStore": the current key's certificate into the system's personal store.
void CryptoProviderCommand::certificateInstallToSystemStore()
{
    provider_->installCertificateToSystemStore();
    setResult(nlohmann::json::object());
}

// "/certificate/createSelfSigned": a certificate for the current key from its own request.
void CryptoProviderCommand::certificateCreateSelfSigned()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    const ByteVector request = conv::json_to_binary(params, "certificateRequest", format, false);
    const std::string notAfter = params.value("notAfter", std::string());
    const std::string notBefore = params.value("notBefore", std::string());
    const std::string serial = params.value("serialNumber", std::string());
    if (serial.empty() || notAfter.empty() || notBefore.empty())
        throw EmptyData();
    const std::uint64_t number = crypto_command::serialNumber(serial);
    const ValidityPeriod validity{Asn1Time(std::string_view(notBefore)), Asn1Time(std::string_view(notAfter))};
    const X509 certificate = provider_->createSelfSignedCertificate(request, number, validity);
    setResult(conv::binary_to_format(certificate.data(), format));
}
