/*
 * Keeps one GOST R 34.10-2001 private key in process memory, signs hashes with it, derives its
 * public key, and verifies signatures with a public key the caller passes. setKey has to come
 * before getPublicKey and sign, which read the key and parameter set it stored; verifySign uses
 * none of that state. The instance is shared by all its users, so a setKey by one replaces the key
 * for the others.
 */
#include "provider/engines/StandartCrypto.h"

#include "base/text/SecureZero.h"
#include "crypto/gost/Gost3410EC.h"
#include "crypto/gost/Gost3410ECParams.h"
#include "crypto/gost/Prng.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

#include <map>
#include <stdexcept>

namespace
{

constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t HASH_SIZE = 32;
constexpr std::size_t POINT_SIZE = 64;

// The curves the software core knows, by the id it takes.
std::uint8_t curveId(std::string_view paramSetOid)
{
    static const std::map<std::uint8_t, std::string> curves{{0, crypto_pro_param::TEST},
                                                            {1, crypto_pro_param::A},
                                                            {2, crypto_pro_param::B},
                                                            {3, crypto_pro_param::C}};
    // The search goes from OID to id: the OID of set B gives 2, for example.
    return getGost3410AlgParamsId(paramSetOid, curves);
}

void requireSize(const ByteVector& bytes, std::size_t size, const char* what)
{
    if (bytes.size() != size)
        throw std::invalid_argument(what);
}

} // namespace

std::shared_ptr<StandartCrypto> StandartCrypto::instance()
{
    // A local static is initialised once even when first calls race; std::make_shared could not
    // reach the private constructor.
    static const std::shared_ptr<StandartCrypto> instance(new StandartCrypto());
    return instance;
}

StandartCrypto::~StandartCrypto()
{
    wipeKey();
}

void StandartCrypto::wipeKey()
{
    qs::secureZero(&key_);
}

void StandartCrypto::requireKey() const
{
    if (key_.empty())
        throw KeyNotSelected();
}

void StandartCrypto::createNewKey(std::string_view, const AlgorithmId&, std::string_view, std::wstring_view)
{
    throw FunctionNotImplemented();
}

bool StandartCrypto::isKeySet(std::string_view alias)
{
    if (alias.empty())
        throw EmptyKeyAlias();
    // The alias alone proves nothing, since changeAlias can set one while no key is held.
    return alias == alias_ && !key_.empty();
}

void StandartCrypto::setKey(std::string_view alias, const PrivateKeyInfo& info)
{
    if (alias.empty())
        throw EmptyKeyAlias();
    if (info.key.empty())
        throw KeyNotSelected();
    requireSize(info.key, KEY_SIZE, "private key of another length than 32 bytes");
    // All checks are done by now, so a refused key leaves the earlier key and alias untouched. The
    // old bytes are wiped before the assignment, which by itself need not erase them.
    wipeKey();
    key_ = info.key;
    algorithm_ = info.algorithm;
    paramSetOid_ = info.paramSetOid;
    alias_ = alias;
}

void StandartCrypto::forgetKey(std::string_view alias)
{
    // A foreign alias is ignored, while an empty one still throws inside isKeySet.
    if (!isKeySet(alias))
        return;
    alias_.clear();
    wipeKey();
}

void StandartCrypto::changeAlias(std::string_view alias)
{
    if (alias.empty())
        throw EmptyKeyAlias();
    alias_ = alias;
}

ByteVector StandartCrypto::getPublicKey()
{
    requireKey();
    const Gost3410ECParamsiCrypto curve(curveId(paramSetOid_));
    ByteVector point(POINT_SIZE);
    // The function takes bare pointers without lengths: X fills bytes 0 to 31 of the point, Y
    // bytes 32 to 63.
    icrypto::gost3410ec_get_public_by_private(curve.get(), key_.data(), point.data(),
                                              point.data() + KEY_SIZE);
    return point;
}

ByteVector StandartCrypto::sign(const ByteVector& hash)
{
    requireKey();
    requireSize(hash, HASH_SIZE, "hash of another length than 32 bytes");
    const Gost3410ECParamsiCrypto curve(curveId(paramSetOid_));
    Prng prng;
    Gost3410ECSign signer(curve.get(), key_, prng.get());
    return signer.sign(hash);
}

bool StandartCrypto::verifySign(const ByteVector& hash, const ByteVector& signature,
                                const ByteVector& publicKey, const AlgorithmId& algorithm,
                                std::string_view paramSetOid)
{
    if (!isGost34102001(algorithm))
        throw UnsupportedAlgorithm(algorithm.name());
    // The curve is looked up before the lengths are checked, so an unknown parameter set is
    // reported ahead of a wrong size.
    const Gost3410ECParamsiCrypto curve(curveId(paramSetOid));
    requireSize(hash, HASH_SIZE, "hash of another length than 32 bytes");
    requireSize(signature, POINT_SIZE, "signature of another length than 64 bytes");
    requireSize(publicKey, POINT_SIZE, "public key of another length than 64 bytes");
    Gost3410ECSignVerify verifier(curve.get(), publicKey);
    return verifier.verify(hash, signature);
}
