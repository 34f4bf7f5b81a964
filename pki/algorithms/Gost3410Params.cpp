#include "pki/algorithms/Gost3410Params.h"

#include "pki/x509/X509Errors.h"

namespace {

struct ParamName {
    const std::string* oid;
    const char* name;
};

const ParamName NAMES_2001[] = {
    {&crypto_pro_param::SECP256R1, "secp256r1"},
    {&crypto_pro_param::TEST, "id-GostR3410-2001-TestParamSet"},
    {&crypto_pro_param::A, "id-GostR3410-2001-CryptoPro-A-ParamSet"},
    {&crypto_pro_param::XchA, "id-GostR3410-2001-CryptoPro-XchA-ParamSet"},
    {&crypto_pro_param::B, "id-GostR3410-2001-CryptoPro-B-ParamSet"},
    {&crypto_pro_param::XchB, "id-GostR3410-2001-CryptoPro-XchB-ParamSet"},
    {&crypto_pro_param::C, "id-GostR3410-2001-CryptoPro-C-ParamSet"},
};

const ParamName NAMES_2012_256[] = {
    {&crypto_pro_param::A, "id-GostR3410-2012-256-CryptoPro-A-ParamSet"},
    {&crypto_pro_param::XchA, "id-GostR3410-2012-256-CryptoPro-XchA-ParamSet"},
    {&crypto_pro_param::B, "id-GostR3410-2012-256-CryptoPro-B-ParamSet"},
    {&crypto_pro_param::XchB, "id-GostR3410-2012-256-CryptoPro-XchB-ParamSet"},
    {&crypto_pro_param::C, "id-GostR3410-2012-256-CryptoPro-C-ParamSet"},
    {&tc26_gost_3410::paramSetA_256, "id-tc26-gost-3410-12-256-paramSetA"},
};

const ParamName NAMES_2012_512[] = {
    {&tc26_gost_3410::paramSetA_512, "id-tc26-gost-3410-12-512-paramSetA"},
    {&tc26_gost_3410::paramSetB_512, "id-tc26-gost-3410-12-512-paramSetB"},
    {&tc26_gost_3410::paramSetC_512, "id-tc26-gost-3410-12-512-paramSetC"},
};

template <std::size_t N>
const char* nameIn(const ParamName (&names)[N], std::string_view oid)
{
    for (const ParamName& entry : names)
        if (*entry.oid == oid) return entry.name;
    return nullptr;
}

const std::string* findInMap(const std::map<std::uint8_t, std::string>& table, std::string_view oid,
                             std::uint8_t& number)
{
    for (const auto& [id, text] : table) {
        if (text == oid) {
            number = id;
            return &text;
        }
    }
    return nullptr;
}

}  // namespace

Gost3410CompatibleTable gost3410_detail::pairEach(std::initializer_list<AlgorithmId> algorithms,
                                                  std::initializer_list<std::string> paramSets)
{
    Gost3410CompatibleTable table;
    for (const AlgorithmId& algorithm : algorithms)
        for (const std::string& paramSet : paramSets) table.emplace_back(algorithm, paramSet);
    return table;
}

void checkGost3410Params(const AlgorithmId& algorithm, std::string_view paramSetOid)
{
    if (!algorithm.isGost()) return;
    for (const Gost3410CompatibleTable* table : GOST3410_COMPATIBLE_TABLE)
        for (const auto& [member, paramSet] : *table)
            if (paramSet == paramSetOid && member == algorithm) return;
    throw Gost3410ECParamsIncompatible();
}

std::string gost3410ParamName(const AlgorithmId& algorithm, std::string_view paramSetOid)
{
    const char* name = nullptr;
    if (isGost2001(algorithm))
        name = nameIn(NAMES_2001, paramSetOid);
    else if (isGost2012_256(algorithm))
        name = nameIn(NAMES_2012_256, paramSetOid);
    else if (isGost2012_512(algorithm))
        name = nameIn(NAMES_2012_512, paramSetOid);
    return name ? std::string(name) : std::string(paramSetOid);
}

std::uint16_t getKeyParamBits(std::string_view paramSetOid)
{
    for (std::size_t i = 0; i < GOST3410_ALG_PARAMS_LIST.size(); ++i) {
        if (GOST3410_ALG_PARAMS_LIST[i] != paramSetOid) continue;
        const bool is512 = paramSetOid == tc26_gost_3410::paramSetA_512 || paramSetOid == tc26_gost_3410::paramSetB_512 ||
                           paramSetOid == tc26_gost_3410::paramSetC_512;
        return is512 ? 512 : 256;
    }
    throw Gost3410ECParamsUnsupported(paramSetOid);
}

std::uint16_t getKeyParamBits(const ObjectIdentifier& paramSetOid) { return getKeyParamBits(paramSetOid.toString()); }

std::uint8_t getGost3410AlgParamsId(std::string_view paramSetOid, const std::map<std::uint8_t, std::string>& table)
{
    std::string target(paramSetOid);
    std::uint8_t number = 0;
    if (findInMap(table, target, number)) return number;
    if (target == crypto_pro_param::XchA || target == crypto_pro_param::XchB) {
        target = target == crypto_pro_param::XchA ? crypto_pro_param::A : crypto_pro_param::C;
        if (findInMap(table, target, number)) return number;
    }
    throw Gost3410ECParamsUnsupported(target);
}
