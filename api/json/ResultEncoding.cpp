#include "api/json/ResultEncoding.h"

#include "api/json/RequestParsing.h"
#include "api/security/Security.h"
#include "base/json/BinaryFormat.h"
#include "base/text/Hex.h"
#include "pki/algorithms/Gost3410Params.h"

namespace
{

// Runs one part of an object; a part that fails on a malformed structure is left out.
template <typename F>
void tryPart(F&& part)
{
    try {
        part();
    } catch (...) {
    }
}

} // namespace

namespace cryptoprovider::parse
{

nlohmann::json keyUsageToJson(const std::pair<std::int32_t, bool>& keyUsage)
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, bit] : keyUsageParams())
        if ((keyUsage.first & bit) != 0)
            object[name] = true;
    object["critical"] = keyUsage.second;
    return object;
}

} // namespace cryptoprovider::parse

namespace conv
{

nlohmann::json publicKeyToJson(const PublicKey& key, std::string_view format)
{
    if (key.empty())
        return nullptr;
    if (key.isRsa()) {
        const RsaPublicKey rsa = key.rsaKey();
        return {{"modulus", binary_to_format(rsa.modulus, format)}, {"exponent", rsa.exponent}};
    }
    return binary_to_format(key.gostKey(), format);
}

nlohmann::json certificateToJson(const X509& certificate, std::string_view format)
{
    return {{"certId", bytes_to_hex(certificate.id())},
            {"certificateProperties", certificate},
            {"x509", binary_to_format(certificate.data(), format)}};
}

nlohmann::json certificatesToJson(const CertificatesInfo& info, std::string_view format)
{
    nlohmann::json certificates = nlohmann::json::array();
    for (const X509& certificate : info.certificates)
        certificates.push_back(certificateToJson(certificate, format));
    return {{"keystore", info.keystore}, {"certificates", certificates}};
}

} // namespace conv

void to_json(nlohmann::json& target, const KeyStoreInfo& info)
{
    target = {{"type", info.type}, {"id", info.id}, {"loginRequired", info.loginRequired}};
    if (info.type == 1)
        target["encryptedPath"] = security::encryptPath(info.id);
    if (!info.chipType.empty()) {
        target["chipType"] = info.chipType;
        target["isTrustSignSupported"] = info.isTrustSignSupported;
        target["isUserPinLocked"] = info.isUserPinLocked;
        target["isAdminPinLocked"] = info.isAdminPinLocked;
        target["isUserPinDefault"] = !info.userPinChanged;
        target["shortName"] = info.shortName;
    }
    if (!info.cryptoType.empty()) {
        target["cryptoType"] = info.cryptoType;
        target["cryptoName"] = info.cryptoName;
    }
}

void to_json(nlohmann::json& target, const KeyInfo& info)
{
    target = {{"keyAlias", info.keyAlias},
              {"systemId", info.systemId},
              {"externalKeyId", std::to_string(info.externalKeyId)},
              {"signAlgorithmOid", info.signAlgorithmOid},
              {"oid", info.oid},
              {"digestAlgorithmOid", info.digestAlgorithmOid},
              {"algName", info.algName},
              {"oidName", info.oidName},
              {"digestAlgorithmName", info.digestAlgorithmName},
              {"cryptoType", info.cryptoType},
              {"cryptoName", info.cryptoName},
              {"hasPassword", info.hasPassword}};
}

void to_json(nlohmann::json& target, const CryptoTypeInfo& info)
{
    target = {{"fullName", info.fullName},
              {"shortName", info.shortName},
              {"chipType", info.chipType.empty() ? nlohmann::json() : nlohmann::json(info.chipType)},
              {"keystoreProtocol",
               info.keystoreProtocol == -1 ? nlohmann::json() : nlohmann::json(info.keystoreProtocol)},
              {"keystoreTypes", info.keystoreTypes}};
}

void to_json(nlohmann::json& target, const Pkcs9Attribute& attribute)
{
    target = {{"oid", attribute.oid}, {"tag", attribute.tag}, {"value", attribute.value}};
}

void to_json(nlohmann::json& target, const SubjectDN& subject)
{
    target = nlohmann::json::object();
    for (const auto& [key, field] : cryptoprovider::parse::subjectDnFields())
        target[key] = subject.*field;
}

void to_json(nlohmann::json& target, const std::pair<std::vector<ObjectIdentifier>, bool>& oids)
{
    target = {{"critical", oids.second}};
    if (!oids.first.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const ObjectIdentifier& oid : oids.first)
            list.push_back(oid.toString());
        target["oids"] = list;
    }
}

void to_json(nlohmann::json& target, const BasicConstraints& constraints)
{
    target = constraints.present ? nlohmann::json{{"isCa", constraints.isCa}, {"critical", constraints.critical}}
                                 : nlohmann::json();
}

void to_json(nlohmann::json& target, const std::vector<Extension>& extensions)
{
    target = nlohmann::json::array();
    for (const Extension& extension : extensions)
        target.push_back({{"oid", extension.oid.toString()},
                          {"value", conv::bytes_to_hex(extension.value)},
                          {"critical", extension.critical}});
}

void to_json(nlohmann::json& target, const Extensions& extensions)
{
    nlohmann::json extendedKeyUsage;
    nlohmann::json certificatePolicy;
    nlohmann::json basicConstraints;
    nlohmann::json customExtensions;
    to_json(extendedKeyUsage, extensions.extendedKeyUsage);
    to_json(certificatePolicy, extensions.certificatePolicy);
    to_json(basicConstraints, extensions.basicConstraints);
    to_json(customExtensions, extensions.customExtensions);
    target = {{"keyUsage", cryptoprovider::parse::keyUsageToJson(extensions.keyUsage)},
              {"extendedKeyUsage", extendedKeyUsage},
              {"certificatePolicy", certificatePolicy},
              {"basicConstraints", basicConstraints},
              {"includeSubjSignTool", extensions.includeSubjSignTool},
              {"customExtensions", customExtensions}};
}

void to_json(nlohmann::json& target, const Pkcs10& request)
{
    target = nlohmann::json::object();
    tryPart([&] { target["subjectDN"] = request.subject(); });
    tryPart([&] {
        nlohmann::json extensions;
        to_json(extensions, request.extensions());
        target["extensions"] = extensions;
    });
    tryPart([&] { target["thumbprint"] = conv::bytes_to_hex(request.signature()); });
    tryPart([&] {
        const Pkcs10::PublicKeyInfo key = request.publicKeyInfo();
        target["algName"] = key.algorithm.name();
        target["algOid"] = key.algorithm.oid().toString();
        target["paramsName"] = gost3410ParamName(key.algorithm, key.paramSet.toString());
        target["paramsOid"] = key.paramSet.toString();
        target["publicKey"] = conv::publicKeyToJson(key.key, "hex");
    });
}

void to_json(nlohmann::json& target, const X509& certificate)
{
    target = nlohmann::json::object();
    tryPart([&] { target["version"] = conv::bytes_to_hex(certificate.version()); });
    tryPart([&] { target["subject"] = certificate.subjectName(); });
    tryPart([&] { target["issuer"] = certificate.issuerName(); });
    tryPart([&] { target["notBefore"] = certificate.validityPeriod().notBefore.time(); });
    tryPart([&] { target["notAfter"] = certificate.validityPeriod().notAfter.time(); });
    tryPart([&] { target["serialNumber"] = conv::bytes_to_hex(certificate.serial()); });
    tryPart([&] { target["thumbprint"] = conv::bytes_to_hex(certificate.signature()); });
    tryPart([&] { target["algName"] = certificate.signAlgorithm().name(); });
    tryPart([&] { target["algOid"] = certificate.signAlgorithm().oid().toString(); });
    tryPart([&] { target["paramsName"] = certificate.gost3410ParamsName(); });
    tryPart([&] { target["paramsOid"] = certificate.gost3410ParamsOid(); });
    tryPart([&] { target["publicKey"] = conv::publicKeyToJson(certificate.publicKey(ENDIAN_0), "hex"); });
}
