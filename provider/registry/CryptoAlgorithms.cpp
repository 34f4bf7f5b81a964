#include "provider/registry/CryptoAlgorithms.h"

#include "pki/algorithms/Gost3410Params.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <vector>

namespace crypto
{
namespace
{

using SignPair = std::pair<AlgorithmId, std::string>;
using SignList = std::vector<SignPair>;

// The crypto types that sign with GOST R 34.10-2001 keys alone, and the tokens that sign with 2012 keys
// (and RSA); each group answers both the digest and the signature question alike.
constexpr std::string_view GOST_2001_ONLY[] = {"cryptokenep", "pelmo2key", "jacarta", "vuder5", "rutoken", "crc",
                                               "crc2",        "agava",     "std",     "vizorel_1", "ccom"};
constexpr std::string_view GOST_2012_TOKENS[] = {"zuvovi", "rutoken_2", "rutoken_2100"};

bool oneOf(std::string_view type, std::span<const std::string_view> types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

bool oneOf(std::string_view type, std::initializer_list<std::string_view> types)
{
    return oneOf(type, std::span<const std::string_view>(types.begin(), types.size()));
}

SignList pairs(std::initializer_list<AlgorithmId> algorithms, std::initializer_list<std::string> paramSets)
{
    SignList list;
    for (const AlgorithmId& algorithm : algorithms)
        for (const std::string& paramSet : paramSets)
            list.emplace_back(algorithm, paramSet);
    return list;
}

SignList gost2001Compatible()
{
    return pairs({ECR_3410_2001, GOST_R_3410_2001, GOST_R_3410_2001_GOST_R_3411_1994},
                 {crypto_pro_param::TEST, crypto_pro_param::A, crypto_pro_param::B, crypto_pro_param::C,
                  crypto_pro_param::SECP256R1, crypto_pro_param::XchA, crypto_pro_param::XchB});
}

SignList gost2012_256Compatible()
{
    return pairs({GOST_R_3410_2012_256, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
                 {crypto_pro_param::A, crypto_pro_param::B, crypto_pro_param::C, crypto_pro_param::XchA,
                  crypto_pro_param::XchB, tc26_gost_3410::paramSetA_256});
}

SignList gost2012_512Compatible()
{
    return pairs({GOST_R_3410_2012_512, GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN},
                 {tc26_gost_3410::paramSetA_512, tc26_gost_3410::paramSetB_512, tc26_gost_3410::paramSetC_512});
}

SignList joined(std::initializer_list<SignList> lists)
{
    SignList all;
    for (const SignList& list : lists)
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

std::vector<AlgorithmId> digestList(std::string_view type)
{
    if (oneOf(type, {"cryptopro", "signalcom", "vipnet", "microsoft", "messagepro", "ccom33", "ccom33_40_41", "ccom34",
                     "ccom341", "omt"}))
        return {GOST_R_3411_1994, GOST_R_3411_2012_256, GOST_R_3411_2012_512};
    if (oneOf(type, GOST_2001_ONLY))
        return {GOST_R_3411_1994};
    if (oneOf(type, GOST_2012_TOKENS))
        return {GOST_R_3411_2012_256, GOST_R_3411_2012_512};
    if (type == "jacarta_2")
        return {GOST_R_3411_2012_256};
    throw UnsupportedCryptoType(type);
}

SignList signList(std::string_view type)
{
    if (oneOf(type, {"cryptopro", "messagepro", "vipnet", "ccom33", "ccom33_40_41", "ccom34", "omt"}))
        return joined({gost2001Compatible(), gost2012_256Compatible(), gost2012_512Compatible()});
    if (type == "signalcom")
        return joined({pairs({ECR_3410_2001, GOST_R_3410_2001, GOST_R_3410_2001_GOST_R_3411_1994, GOST_R_3410_2012_256,
                              GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
                             {crypto_pro_param::A}),
                       pairs({GOST_R_3410_2012_512, GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN},
                             {tc26_gost_3410::paramSetA_512})});
    if (oneOf(type, GOST_2001_ONLY))
        return gost2001Compatible();
    if (oneOf(type, GOST_2012_TOKENS))
        return joined({gost2012_256Compatible(), gost2012_512Compatible(),
                       pairs({RSA_ENCRYPTION, SHA1_WITH_RSA_ENCRYPTION, SHA224_WITH_RSA_ENCRYPTION,
                              SHA256_WITH_RSA_ENCRYPTION, SHA384_WITH_RSA_ENCRYPTION, SHA512_WITH_RSA_ENCRYPTION},
                             {""})});
    if (type == "ccom341")
        return joined({gost2012_256Compatible(), gost2012_512Compatible()});
    if (type == "jacarta_2")
        return pairs({GOST_R_3410_2012_256, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN}, {crypto_pro_param::A});
    if (type == "microsoft")
        return pairs({RSA_ENCRYPTION, SHA1_WITH_RSA_ENCRYPTION, SHA256_WITH_RSA_ENCRYPTION, SHA384_WITH_RSA_ENCRYPTION,
                      SHA512_WITH_RSA_ENCRYPTION},
                     {""});
    throw UnsupportedCryptoType(type);
}

} // namespace

bool isDigestAlgorithmSupported(std::string_view cryptoType, const AlgorithmId& digest)
{
    const auto list = digestList(cryptoType);
    return std::any_of(list.begin(), list.end(), [&](const AlgorithmId& supported) { return supported == digest; });
}

bool isSignAlgorithmSupported(std::string_view cryptoType, const std::pair<AlgorithmId, std::string>& signature)
{
    const auto list = signList(cryptoType);
    return std::any_of(list.begin(), list.end(), [&](const SignPair& supported) {
        return supported.first == signature.first && supported.second == signature.second;
    });
}

} // namespace crypto
