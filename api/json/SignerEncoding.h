#pragma once

#include "pki/cms/Pkcs9Attributes.h"
#include "pki/cms/SignerInfo.h"
#include "provider/types/ValueTypes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace conv
{

// One entry per attribute, in OID order: the tag and the contents (in the format) of its greatest DER
// value. An attribute without values is left out.
std::vector<Pkcs9Attribute> parseSignedAttributes(const pkcs9::Attributes& attributes, std::string_view format);

// {"serialNumber", "signAlgorithmName", "signAlgorithmOid", "digestAlgorithmName", "digestAlgorithmOid",
//  "signature" (as stored), "digest", "x509" (when the signer's certificate is known), "attributes"}.
nlohmann::json signerInfoToJson(const SignerInfo& signer, std::string_view format);

// {"content" (empty when detached), "signerInfos"} of a CMS signed data, read in the bank format in
// internet-banking mode and in the standard one otherwise.
nlohmann::json cmsSignToJson(const std::vector<std::uint8_t>& der, std::string_view format, bool internetBankingMode);

} // namespace conv
