/*
 * Keeps the description of one key, checks that it is complete, and finds a signature algorithm
 * from a parameter set. The digest algorithm is not passed in but derived from the signature
 * algorithm, in the constructor and again in setSignAlgorithm. Construction accepts incomplete
 * data; check() is the step that rejects it.
 */
#include "provider/keys/KeyRecord.h"

#include "base/text/Strings.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

#include <map>

KeyRecord::KeyRecord(std::string_view alias, const AlgorithmId& signAlgorithm, std::string_view algParamsOid,
                     std::string_view cryptoType, const X509& certificate)
    : alias_(alias), signAlgorithm_(signAlgorithm), algParamsOid_(algParamsOid), cryptoType_(cryptoType),
      x509_(certificate)
{
    // No digest can be derived from an empty algorithm, so it is left unset and check() reports
    // the gap.
    if (!signAlgorithm.empty())
        digestAlgorithm_ = getDigestAlgorithm(signAlgorithm);
}

// Throws for the first gap found, in the order alias, algorithm, parameters; a record lacking all
// three reports EmptyKeyAlias.
void KeyRecord::check() const
{
    emptyAliasCheck();
    if (signAlgorithm_.oid().empty())
        throw UnknownAlgorithm();
    emptyKeyAlgParams();
}

void KeyRecord::emptyAliasCheck() const
{
    // Trimmed first, so an alias of blanks alone counts as empty.
    if (qs::trim(alias_).empty())
        throw EmptyKeyAlias();
}

void KeyRecord::emptyKeyAlgParams() const
{
    // Only GOST keys need a parameter set; an RSA record passes without one.
    if (signAlgorithm_.isGost() && algParamsOid_.empty())
        throw Gost3410ECParamsEmpty();
}

void KeyRecord::setAlias(std::string_view alias)
{
    alias_ = qs::trim(alias);
}

void KeyRecord::setSignAlgorithm(const AlgorithmId& algorithm)
{
    signAlgorithm_ = algorithm;
    if (!algorithm.empty())
        digestAlgorithm_ = getDigestAlgorithm(algorithm);
}

// The underscore is added even next to an empty part: "" and "b" give "_b".
std::string fullKeyAlias(std::string_view first, std::string_view second)
{
    std::string alias(first);
    alias += '_';
    alias += second;
    return alias;
}

AlgorithmId findSignAlgorithmIdByParamsId(std::string_view paramsOid)
{
    // The 256-bit CryptoPro sets were first used with GOST R 34.10-2001, but a key found by its set alone
    // is taken for a GOST R 34.10-2012 key; readers that know better set the algorithm themselves.
    static const std::map<std::string, AlgorithmId, std::less<>> table{
        {crypto_pro_param::A, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {crypto_pro_param::B, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {crypto_pro_param::C, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {crypto_pro_param::XchA, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {crypto_pro_param::XchB, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {tc26_gost_3410::paramSetA_256, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {tc26_gost_3410::paramSetA_512, GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN},
        {tc26_gost_3410::paramSetB_512, GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN},
        {tc26_gost_3410::paramSetC_512, GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN},
        {"1.2.840.113549.1.1.1", RSA_ENCRYPTION},
    };
    // The transparent comparator std::less<> lets the view be looked up without building a string.
    const auto found = table.find(paramsOid);
    // There is no default algorithm: an identifier outside the table is reported in the exception.
    if (found == table.end())
        throw UnsupportedAlgorithm(paramsOid);
    return found->second;
}
