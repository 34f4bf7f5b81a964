#include "pki/algorithms/AlgorithmId.h"

#include <functional>
#include <initializer_list>

#include "pki/asn1/Der.h"
#include "pki/x509/X509Errors.h"

ByteVector AlgorithmId::derEncoding(bool withNullForSha) const
{
    der::ItemList items;
    const ByteVector oid = der::encode(oid_);
    if (!oid.empty()) items.push_back(oid);
    const bool bareDigest = isSha() && !isRsa();
    if (withNullForSha || !bareDigest) items.push_back(der::encode());
    return der::encode(items);
}

bool AlgorithmId::operator==(const AlgorithmId& other) const
{
    return derEncoding(false) == other.derEncoding(false);
}

namespace {

using PairMatch = std::function<bool(const AlgorithmPair&)>;

const AlgorithmPair* findPair(const std::vector<AlgorithmPair>& table, const PairMatch& match)
{
    for (const AlgorithmPair& pair : table)
        if (match(pair)) return &pair;
    return nullptr;
}

const AlgorithmPair& pairOrUnsupported(const std::vector<AlgorithmPair>& table, const PairMatch& match,
                                       std::string_view algorithmText)
{
    const AlgorithmPair* pair = findPair(table, match);
    if (!pair) throw UnsupportedAlgorithm(algorithmText);
    return *pair;
}

const AlgorithmPair& pairOrUnknown(const std::vector<AlgorithmPair>& table, const PairMatch& match)
{
    const AlgorithmPair* pair = findPair(table, match);
    if (!pair) throw UnknownAlgorithm();
    return *pair;
}

bool isOneOf(const AlgorithmId& algorithm, std::initializer_list<const AlgorithmId*> group)
{
    for (const AlgorithmId* member : group)
        if (algorithm == *member) return true;
    return false;
}

}  // namespace

AlgorithmId findDigestAlgorithmId(const ObjectIdentifier& oid)
{
    return pairOrUnsupported(SUPPORTED_ALGORITHMS, [&](const AlgorithmPair& p) { return p.first.oid() == oid; },
                             oid.toString())
        .first;
}

AlgorithmId findDigestAlgorithmId(const ByteVector& algorithmIdentifier)
{
    return pairOrUnknown(SUPPORTED_ALGORITHMS,
                         [&](const AlgorithmPair& p) {
                             return p.first.derEncoding(true) == algorithmIdentifier ||
                                    p.first.derEncoding(false) == algorithmIdentifier;
                         })
        .first;
}

AlgorithmId findSignAlgorithmId(const ObjectIdentifier& oid)
{
    return pairOrUnsupported(SUPPORTED_ALGORITHMS, [&](const AlgorithmPair& p) { return p.second.oid() == oid; },
                             oid.toString())
        .second;
}

AlgorithmId findSignAlgorithmId(std::string_view name)
{
    return pairOrUnsupported(SUPPORTED_ALGORITHMS, [&](const AlgorithmPair& p) { return p.second.name() == name; },
                             name)
        .second;
}

AlgorithmId findSignAlgorithmId(const char* name) { return findSignAlgorithmId(std::string_view(name)); }

AlgorithmId findSignAlgorithmId(const ByteVector& der)
{
    return pairOrUnknown(SUPPORTED_ALGORITHMS,
                         [&](const AlgorithmPair& p) {
                             return p.second.derEncoding(false) == der || der::encode(p.second.oid()) == der;
                         })
        .second;
}

AlgorithmId getPublicKeyAlgorithmBySign(const AlgorithmId& signAlgorithm)
{
    return pairOrUnsupported(PUBLIC_KEY_SIGN_ALGORITHMS,
                             [&](const AlgorithmPair& p) { return p.second == signAlgorithm; },
                             signAlgorithm.oid().toString())
        .first;
}

AlgorithmId findEncryptAlgorithmId(const ObjectIdentifier& oid)
{
    for (const AlgorithmId& algorithm : ENCRYPTION_ALGORITHMS)
        if (algorithm.oid() == oid) return algorithm;
    throw UnsupportedAlgorithm(oid.toString());
}

AlgorithmId getDigestAlgorithm(const AlgorithmId& signAlgorithm)
{
    return pairOrUnsupported(SUPPORTED_ALGORITHMS, [&](const AlgorithmPair& p) { return p.second == signAlgorithm; },
                             signAlgorithm.oid().toString())
        .first;
}

AlgorithmId getSignAlgorithm(const AlgorithmId& digestAlgorithm)
{
    return pairOrUnsupported(SUPPORTED_ALGORITHMS, [&](const AlgorithmPair& p) { return p.first == digestAlgorithm; },
                             digestAlgorithm.oid().toString())
        .second;
}

AlgorithmId getShaAlgorithmByDigest(const ByteVector& digest)
{
    switch (digest.size()) {
    case 20: return SHA1;
    case 28: return SHA224;
    case 32: return SHA256;
    case 48: return SHA384;
    case 64: return SHA512;
    default: throw UnknownAlgorithm();
    }
}

std::string getDigestAlgorithmParams(const AlgorithmId& algorithm)
{
    if (isGost34102001(algorithm)) return gost3411::CRYPTOPRO_PARAM_SET.toString();
    return getDigestAlgorithm(algorithm).oid().toString();
}

std::string gost3411::paramSet(bool test)
{
    return test ? TEST_PARAM_SET.toString() : CRYPTOPRO_PARAM_SET.toString();
}

bool isGost2001(const AlgorithmId& a)
{
    return isOneOf(a, {&GOST_R_3410_2001_GOST_R_3411_1994, &GOST_R_3410_2001, &ECR_3410_2001, &GOST_R_3411_1994});
}

bool isGost2012_256(const AlgorithmId& a)
{
    return isOneOf(a, {&GOST_R_3410_2012_256, &GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, &GOST_R_3411_2012_256});
}

bool isGost2012_512(const AlgorithmId& a)
{
    return isOneOf(a, {&GOST_R_3410_2012_512, &GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN, &GOST_R_3411_2012_512});
}

bool isGost34102001(const AlgorithmId& a)
{
    return isOneOf(a, {&GOST_R_3410_2001_GOST_R_3411_1994, &GOST_R_3410_2001, &ECR_3410_2001});
}

bool isGost34102012_256(const AlgorithmId& a)
{
    return isOneOf(a, {&GOST_R_3410_2012_256, &GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN});
}

bool isGost34102012_512(const AlgorithmId& a)
{
    return isOneOf(a, {&GOST_R_3410_2012_512, &GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN});
}
