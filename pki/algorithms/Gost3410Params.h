#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pki/algorithms/AlgorithmId.h"

// OID texts of the GOST R 34.10 parameter sets the system knows. Like the algorithm constants these
// have internal linkage, so each table below is built after the values it copies.
namespace crypto_pro_param {
const std::string SECP256R1 = "1.2.840.10045.3.1.7";
const std::string TEST = "1.2.643.2.2.35.0";
const std::string A = "1.2.643.2.2.35.1";
const std::string B = "1.2.643.2.2.35.2";
const std::string C = "1.2.643.2.2.35.3";
const std::string XchA = "1.2.643.2.2.36.0";
const std::string XchB = "1.2.643.2.2.36.1";
}  // namespace crypto_pro_param

namespace tc26_gost_3410 {
const std::string paramSetA_256 = "1.2.643.7.1.2.1.1.1";
const std::string paramSetA_512 = "1.2.643.7.1.2.1.2.1";
const std::string paramSetB_512 = "1.2.643.7.1.2.1.2.2";
const std::string paramSetC_512 = "1.2.643.7.1.2.1.2.3";
}  // namespace tc26_gost_3410

const std::array<std::string, 11> GOST3410_ALG_PARAMS_LIST{
    crypto_pro_param::SECP256R1,     crypto_pro_param::TEST,          crypto_pro_param::A,
    crypto_pro_param::B,             crypto_pro_param::C,             crypto_pro_param::XchA,
    crypto_pro_param::XchB,          tc26_gost_3410::paramSetA_256,   tc26_gost_3410::paramSetA_512,
    tc26_gost_3410::paramSetB_512,   tc26_gost_3410::paramSetC_512,
};

// (algorithm, parameter-set OID text) pairs that belong together.
using Gost3410CompatibleTable = std::vector<std::pair<AlgorithmId, std::string>>;

namespace gost3410_detail {
Gost3410CompatibleTable pairEach(std::initializer_list<AlgorithmId> algorithms,
                                 std::initializer_list<std::string> paramSets);
}

const Gost3410CompatibleTable GOST3410_2001_COMPATIBLE_TABLE = gost3410_detail::pairEach(
    {ECR_3410_2001, GOST_R_3410_2001, GOST_R_3410_2001_GOST_R_3411_1994},
    {crypto_pro_param::TEST, crypto_pro_param::A, crypto_pro_param::B, crypto_pro_param::C,
     crypto_pro_param::SECP256R1, crypto_pro_param::XchA, crypto_pro_param::XchB});

const Gost3410CompatibleTable GOST3410_2012_256_COMPATIBLE_TABLE = gost3410_detail::pairEach(
    {GOST_R_3410_2012_256, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
    {crypto_pro_param::A, crypto_pro_param::B, crypto_pro_param::C, crypto_pro_param::XchA, crypto_pro_param::XchB,
     tc26_gost_3410::paramSetA_256});

const Gost3410CompatibleTable GOST3410_2012_512_COMPATIBLE_TABLE = gost3410_detail::pairEach(
    {GOST_R_3410_2012_512, GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN},
    {tc26_gost_3410::paramSetA_512, tc26_gost_3410::paramSetB_512, tc26_gost_3410::paramSetC_512});

const std::vector<const Gost3410CompatibleTable*> GOST3410_COMPATIBLE_TABLE{
    &GOST3410_2001_COMPATIBLE_TABLE, &GOST3410_2012_256_COMPATIBLE_TABLE, &GOST3410_2012_512_COMPATIBLE_TABLE};

// Passes for non-GOST algorithms and for pairs of the tables above; else Gost3410ECParamsIncompatible.
void checkGost3410Params(const AlgorithmId& algorithm, std::string_view paramSetOid);
// The display name of the parameter set in the algorithm's group, or the OID text itself.
std::string gost3410ParamName(const AlgorithmId& algorithm, std::string_view paramSetOid);
// Key size in bits; unknown sets raise Gost3410ECParamsUnsupported (Gost3410ECParamsEmpty when empty).
std::uint16_t getKeyParamBits(std::string_view paramSetOid);
std::uint16_t getKeyParamBits(const ObjectIdentifier& paramSetOid);
// The number under which a token's own command set names the parameter set; the key-exchange sets
// fall back to the signature sets on the same curve (XchA to A, XchB to C).
std::uint8_t getGost3410AlgParamsId(std::string_view paramSetOid, const std::map<std::uint8_t, std::string>& table);
