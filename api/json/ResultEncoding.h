#pragma once

#include "pki/pkcs10/Extensions.h"
#include "pki/pkcs10/Pkcs10.h"
#include "pki/pkcs10/SubjectDN.h"
#include "pki/x509/PublicKey.h"
#include "pki/x509/X509.h"
#include "provider/types/ValueTypes.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>
#include <vector>

// The JSON answers built from the provider's value types and the PKI objects. Objects serialise in key
// order whatever order members are set in.

namespace cryptoprovider::parse
{
// The key-usage object: true for every set bit's flag name, and "critical".
nlohmann::json keyUsageToJson(const std::pair<std::int32_t, bool>& keyUsage);
} // namespace cryptoprovider::parse

namespace conv
{
// A GOST key as one text in the format; an RSA key as {"modulus", "exponent"}; an empty key as null.
nlohmann::json publicKeyToJson(const PublicKey& key, std::string_view format);
// {"certId", "certificateProperties", "x509"}.
nlohmann::json certificateToJson(const X509& certificate, std::string_view format);
// {"keystore", "certificates"}.
nlohmann::json certificatesToJson(const CertificatesInfo& info, std::string_view format);
} // namespace conv

void to_json(nlohmann::json& target, const KeyStoreInfo& info);
void to_json(nlohmann::json& target, const KeyInfo& info);
void to_json(nlohmann::json& target, const CryptoTypeInfo& info);
void to_json(nlohmann::json& target, const Pkcs9Attribute& attribute);
void to_json(nlohmann::json& target, const SubjectDN& subject);
void to_json(nlohmann::json& target, const Extensions& extensions);
void to_json(nlohmann::json& target, const std::vector<Extension>& extensions);
void to_json(nlohmann::json& target, const BasicConstraints& constraints);
void to_json(nlohmann::json& target, const std::pair<std::vector<ObjectIdentifier>, bool>& oids);
// Each group (request) or member (certificate) is computed on its own; a malformed part is left out.
void to_json(nlohmann::json& target, const Pkcs10& request);
void to_json(nlohmann::json& target, const X509& certificate);
