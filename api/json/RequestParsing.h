#pragma once

#include "pki/algorithms/AlgorithmId.h"
#include "pki/pkcs10/Extensions.h"
#include "pki/pkcs10/SubjectDN.h"
#include "pki/x509/PublicKey.h"
#include "provider/types/ValueTypes.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Turns parts of a crypto command's "params" into the values that the provider and the PKI layer take.
// A member read with a default takes it when absent; a member of the wrong JSON type fails with the JSON
// library's type error.

namespace cryptoprovider::parse
{

// The JSON names of the X.509 key-usage flags and their bit values, in bit order.
const std::vector<std::pair<std::string, std::int32_t>>& keyUsageParams();

// The JSON names of the subject fields and the members that hold them, for reading and writing alike.
using SubjectDnField = std::pair<const char*, std::string SubjectDN::*>;
const std::vector<SubjectDnField>& subjectDnFields();

// null -> 0; an object -> the OR of the bits whose member is true.
std::int32_t parseKeyUsage(const nlohmann::json& value);
// The "subjectDN" object of the params (InvalidParam when absent or not an object).
SubjectDN subjectDN(const nlohmann::json& params);
// The "rsaHashAlgorithm" OID text of the object: an empty AlgorithmId when empty or absent.
AlgorithmId rsaHashAlgorithm(const nlohmann::json& object);
// One item to sign, in the command's binary format and the session's internet-banking mode.
DataForSign dataForSign(const nlohmann::json& object, std::string_view format, bool internetBankingMode);
// The "groupDataForSign" array of the params (InvalidParam when absent or not an array).
std::vector<DataForSign> groupDataForSign(const nlohmann::json& params, std::string_view format,
                                          bool internetBankingMode);

} // namespace cryptoprovider::parse

namespace conv
{
// {"modulus", "exponent"} -> an RSA key; a text -> the GOST key bytes (X then Y) in the format.
PublicKey jsonToPublicKey(const nlohmann::json& value, std::string_view format);
} // namespace conv

// The JSON library finds these for the system's types.
void from_json(const nlohmann::json& params, Extensions& extensions);
void from_json(const nlohmann::json& value, std::vector<Extension>& extensions);
void from_json(const nlohmann::json& value, BasicConstraints& constraints);
void from_json(const nlohmann::json& value, std::pair<std::vector<ObjectIdentifier>, bool>& oids);
void from_json(const nlohmann::json& object, Pkcs9Attribute& attribute);
