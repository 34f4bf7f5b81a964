#include "api/json/RequestParsing.h"

#include "api/json/Members.h"
#include "base/errors/CommandErrors.h"
#include "base/json/BinaryFormat.h"

using json_members::member;
using json_members::memberOrNull;

namespace cryptoprovider::parse
{

const std::vector<std::pair<std::string, std::int32_t>>& keyUsageParams()
{
    static const std::vector<std::pair<std::string, std::int32_t>> table{
        {"digitalSignature", 1}, {"nonRepudiation", 2}, {"keyEncipherment", 4},
        {"dataEncipherment", 8}, {"keyAgreement", 16},  {"keyCertSign", 32},
        {"cRLSign", 64},         {"encipherOnly", 128}, {"decipherOnly", 256},
    };
    return table;
}

std::int32_t parseKeyUsage(const nlohmann::json& value)
{
    if (value.is_null())
        return 0;
    if (!value.is_object())
        throw nlohmann::json::type_error::create(302, "key usage must be an object", &value);
    std::int32_t bits = 0;
    for (const auto& [name, bit] : keyUsageParams())
        if (member(value, name.c_str(), false))
            bits |= bit;
    return bits;
}

const std::vector<SubjectDnField>& subjectDnFields()
{
    static const std::vector<SubjectDnField> table{
        {"country", &SubjectDN::country},
        {"stateOrProvince", &SubjectDN::stateOrProvince},
        {"locality", &SubjectDN::locality},
        {"organization", &SubjectDN::organization},
        {"organizationalUnit", &SubjectDN::organizationalUnit},
        {"title", &SubjectDN::title},
        {"commonName", &SubjectDN::commonName},
        {"emailAddress", &SubjectDN::emailAddress},
        {"serialNumber", &SubjectDN::serialNumber},
        {"pseudonym", &SubjectDN::pseudonym},
        {"postalAddress", &SubjectDN::postalAddress},
        {"unstructedName", &SubjectDN::unstructedName},
        {"surname", &SubjectDN::surname},
        {"givenName", &SubjectDN::givenName},
        {"streetAddress", &SubjectDN::streetAddress},
        {"inn", &SubjectDN::inn},
        {"rnsFss", &SubjectDN::rnsFss},
        {"kpFss", &SubjectDN::kpFss},
        {"ogrn", &SubjectDN::ogrn},
        {"snils", &SubjectDN::snils},
        {"ogrnIp", &SubjectDN::ogrnIp},
    };
    return table;
}

SubjectDN subjectDN(const nlohmann::json& params)
{
    const nlohmann::json subject = memberOrNull(params, "subjectDN");
    if (!subject.is_object())
        throw InvalidParam();
    SubjectDN dn;
    for (const auto& [key, field] : subjectDnFields())
        dn.*field = member<std::string>(subject, key, "");
    return dn;
}

AlgorithmId rsaHashAlgorithm(const nlohmann::json& object)
{
    const std::string oid = member<std::string>(object, "rsaHashAlgorithm", "");
    return oid.empty() ? AlgorithmId() : findDigestAlgorithmId(ObjectIdentifier(oid));
}

DataForSign dataForSign(const nlohmann::json& object, std::string_view format, bool internetBankingMode)
{
    DataForSign data;
    data.dataForSign = conv::json_to_binary(object, "dataForSign", format, false);
    data.attached = member(object, "attached", false);
    data.computeDigest = member(object, "computeDigest", true);
    data.addUserCertificate = member(object, "addUserCertificate", !internetBankingMode);
    data.cmsSign = conv::json_to_binary(object, "cmsSign", format, true);
    data.rsaHashAlgorithm = rsaHashAlgorithm(object);
    if (object.contains("signedAttributes")) {
        const nlohmann::json& signedAttributes = object.at("signedAttributes");
        data.attributes = member(signedAttributes, "attributes", std::vector<Pkcs9Attribute>());
        data.addSigningTime = member(signedAttributes, "addSigningTime", !internetBankingMode);
        data.addSigningCertV2 = member(signedAttributes, "addSigningCertificateV2", !internetBankingMode);
        data.addContentIdentifier = member(signedAttributes, "addContentIdentifier", false);
        if (signedAttributes.contains("cmsReferences"))
            data.cmsReferences = conv::json_to_binary_array(signedAttributes.at("cmsReferences"), format);
    } else {
        data.attributes = member(object, "attributes", std::vector<Pkcs9Attribute>());
    }
    return data;
}

std::vector<DataForSign> groupDataForSign(const nlohmann::json& params, std::string_view format,
                                          bool internetBankingMode)
{
    const nlohmann::json group = memberOrNull(params, "groupDataForSign");
    if (!group.is_array())
        throw InvalidParam();
    std::vector<DataForSign> items;
    for (const auto& element : group)
        items.push_back(dataForSign(element, format, internetBankingMode));
    return items;
}

} // namespace cryptoprovider::parse

namespace conv
{

PublicKey jsonToPublicKey(const nlohmann::json& value, std::string_view format)
{
    if (value.is_object() && value.contains("modulus") && value.contains("exponent")) {
        RsaPublicKey key;
        key.modulus = format_to_binary(member<std::string>(value, "modulus", ""), format);
        key.exponent = member<std::uint64_t>(value, "exponent", 0);
        return PublicKey(key);
    }
    return PublicKey(format_to_binary(value.get<std::string>(), format));
}

} // namespace conv

void from_json(const nlohmann::json& params, Extensions& extensions)
{
    nlohmann::json all = memberOrNull(params, "extensions");
    if (all.is_null())
        all = nlohmann::json::object();
    const nlohmann::json keyUsage = memberOrNull(all, "keyUsage");
    if (!keyUsage.is_object())
        throw nlohmann::json::type_error::create(302, "\"keyUsage\" must be an object", &keyUsage);
    extensions.keyUsage = {cryptoprovider::parse::parseKeyUsage(keyUsage), member(keyUsage, "critical", false)};
    from_json(memberOrNull(all, "extendedKeyUsage"), extensions.extendedKeyUsage);
    from_json(memberOrNull(all, "certificatePolicy"), extensions.certificatePolicy);
    from_json(memberOrNull(all, "basicConstraints"), extensions.basicConstraints);
    extensions.includeSubjSignTool = member(all, "includeSubjSignTool", false);
    from_json(memberOrNull(all, "customExtensions"), extensions.customExtensions);
}

void from_json(const nlohmann::json& value, std::vector<Extension>& extensions)
{
    extensions.clear();
    if (!value.is_array())
        return;
    for (const auto& element : value) {
        Extension extension;
        extension.oid = ObjectIdentifier(member<std::string>(element, "oid", ""));
        extension.value = conv::json_to_binary(element, "value", "hex", true);
        extension.critical = member(element, "critical", false);
        extensions.push_back(std::move(extension));
    }
}

void from_json(const nlohmann::json& value, BasicConstraints& constraints)
{
    constraints = BasicConstraints();
    if (!value.is_object())
        return;
    constraints.present = true;
    constraints.isCa = member(value, "isCa", false);
    constraints.critical = member(value, "critical", false);
}

void from_json(const nlohmann::json& value, std::pair<std::vector<ObjectIdentifier>, bool>& oids)
{
    oids = {{}, false};
    if (!value.is_object())
        return;
    const nlohmann::json list = memberOrNull(value, "oids");
    if (list.is_array())
        for (const auto& element : list)
            oids.first.emplace_back(element.get<std::string>());
    oids.second = member(value, "critical", false);
}

void from_json(const nlohmann::json& object, Pkcs9Attribute& attribute)
{
    if (!object.is_object() || !object.contains("oid") || !object.at("oid").is_string() || !object.contains("tag") ||
        !object.at("tag").is_number() || !object.contains("value") || !object.at("value").is_string())
        throw InvalidParam();
    attribute.oid = object.at("oid").get<std::string>();
    attribute.tag = static_cast<std::uint8_t>(object.at("tag").get<std::int64_t>());
    attribute.value = object.at("value").get<std::string>();
}
