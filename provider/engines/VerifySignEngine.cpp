/*
 * Reduces raw, CMS and CAdES signatures to the verifyGostSign and verifyRsaSign of a back-end.
 * verifyRawSign and verifyCmsSign check their input, settle the parameter set and meet in
 * verifySign, which picks the primitive by key type. verifyCades compares the content digest and
 * the certificate hash of a signer before it gets there through verifyCadesSign. A mismatch gives
 * false, whereas unusable input throws, so callers have to handle both.
 */
#include "provider/engines/VerifySignEngine.h"

#include "base/system/BetweenItems.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/cms/Pkcs9Attributes.h"
#include "pki/x509/X509Errors.h"
#include "provider/engines/DigestEngine.h"
#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"

#include <map>
#include <stdexcept>
#include <utility>

namespace
{

// Key-exchange parameter sets verify on the signature set of the same curve.
std::string getGost3410Params(std::string_view paramSetOid)
{
    if (paramSetOid.empty())
        throw Gost3410ECParamsEmpty();
    if (paramSetOid == crypto_pro_param::XchA)
        return crypto_pro_param::A;
    // XchB shares its curve with set C, not with B as the letter suggests.
    if (paramSetOid == crypto_pro_param::XchB)
        return crypto_pro_param::C;
    return std::string(paramSetOid);
}

[[noreturn]] void throwEmptyData()
{
    throw std::runtime_error(cp::localization().message("CP-008060"));
}

} // namespace

VerifySignEngine::VerifySignEngine(std::shared_ptr<DigestEngine> digestEngine)
    : digestEngine_(std::move(digestEngine))
{
}

VerifySignEngine::~VerifySignEngine() = default;

bool VerifySignEngine::verifyRsaSign(const ByteVector&, const ByteVector&, const RsaPublicKey&, const AlgorithmId&)
{
    throw FunctionNotImplemented();
}

ByteVector VerifySignEngine::digest(const ByteVector& data, const AlgorithmId& algorithm, Endian endian,
                                    std::string_view paramSetOid)
{
    return digestEngine_->digest(data, algorithm, endian, paramSetOid);
}

// For a GOST key without endian, a 64-byte signature has bytes 0 to 31 and 32 to 63 exchanged
// before the check; an RSA signature is never rearranged.
bool VerifySignEngine::verifyRawSign(const ByteVector& data, const ByteVector& signature, const PublicKey& key,
                                     const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian)
{
    if (data.empty() || signature.empty())
        throwEmptyData();
    if (key.empty())
        throw PublicKeyEmpty();
    // Outside internet-banking mode a raw GOST signature comes with its halves exchanged.
    const ByteVector prepared = key.isGost() && !endian ? swapSignatureHalves(signature) : signature;
    // RSA has no curve, so its parameter set is dropped unread; for other algorithms an empty one
    // throws Gost3410ECParamsEmpty.
    const std::string paramSet = algorithm.isRsa() ? std::string() : getGost3410Params(paramSetOid);
    return verifySign(data, prepared, key, algorithm, paramSet, endian);
}

bool VerifySignEngine::verifySign(const ByteVector& data, const ByteVector& signature, const PublicKey& key,
                                  const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian)
{
    if (key.isGost()) {
        const ByteVector keyBytes = endian ? key.gostKey() : key.reversePelmo2().gostKey();
        return verifyGostSign(data, signature, keyBytes, algorithm, paramSetOid, endian);
    }
    // The RSA primitive needs only the hash, so the signature algorithm is reduced to its digest
    // algorithm.
    if (key.isRsa())
        return verifyRsaSign(data, signature, key.rsaKey(), getDigestAlgorithm(algorithm));
    throw UnknownPublicKeyType();
}

ByteVector VerifySignEngine::contentDigest(const ByteVector& data, const AlgorithmId& algorithm, bool endian)
{
    if (data.empty())
        throwEmptyData();
    // The byte order has to match what the signer's message digest uses in that mode, as
    // verifyContentDigest compares the two byte for byte.
    return digest(data, algorithm, endian ? ENDIAN_1 : ENDIAN_0, gost3411::paramSet(endian));
}

bool VerifySignEngine::verifyContentDigest(const ByteVector& data, const SignerInfo& signer, bool endian)
{
    return contentDigest(data, signer.digestAlgorithmId(), endian) == signer.digest();
}

bool VerifySignEngine::verifyCmsSign(const ByteVector& data, const std::vector<SignerInfo>& signers, bool endian,
                                     const PublicKey& key, std::string_view paramSetOid)
{
    if (signers.empty())
        throw std::invalid_argument(cp::localization().message("CP-011001"));
    if (signers.size() > 1)
        throw std::invalid_argument(cp::localization().message("CP-011002"));
    if (key.empty())
        throw PublicKeyEmpty();
    const SignerInfo& signer = signers.front();
    // Without signed attributes the signature covers the content itself, and there is no message digest.
    const bool signsContent = signer.attributes().empty();
    // Empty data is refused with signed attributes too, but then by contentDigest.
    if (signsContent && data.empty())
        throwEmptyData();
    // The signature covers the attributes only; this comparison is what ties the content to them.
    // Without it a valid signature would pass over any data.
    if (!signsContent && !verifyContentDigest(data, signer, endian))
        return false;
    AlgorithmId algorithm = signer.signAlgorithmId();
    std::string paramSet;
    if (algorithm.isGost()) {
        paramSet = getGost3410Params(paramSetOid);
        checkGost3410Params(algorithm, paramSet);
    } else if (algorithm.isRsa()) {
        // A CMS may name plain rsaEncryption here, which says nothing about the hash, so the
        // algorithm is built from the signer's digest algorithm.
        algorithm = getSignAlgorithm(signer.digestAlgorithmId());
    } else {
        paramSet = paramSetOid;
    }
    // Unlike in verifyRawSign, the halves are not swapped here: the signer is asked for the
    // signature in its pkcs7::BANK form.
    return verifySign(signsContent ? data : signer.attributes().derEncoding(), signer.signature(pkcs7::BANK), key,
                      algorithm, paramSet, endian);
}

bool VerifySignEngine::verifyCades(const ByteVector& data, const std::vector<SignerInfo>& signers)
{
    // Without this check an empty list would skip the loop and count as verified.
    if (signers.empty())
        throw std::invalid_argument(cp::localization().message("CP-011001"));
    // The content is hashed once per digest algorithm, not once per signer: many signers over a large
    // content would cost signers times content.
    std::map<std::string, ByteVector> contentDigests;
    for (const auto& signer : signers) {
        // Between two signers nothing is in progress here, nor on a device: the request process may serve
        // other sites meanwhile.
        if (&signer != &signers.front())
            between_items::yield();
        const AlgorithmId& algorithm = signer.digestAlgorithmId();
        // The OID text is the key: three signers, two with SHA-256 and one with SHA-1, cost two
        // hashes of the content.
        auto known = contentDigests.find(algorithm.oid().toString());
        if (known == contentDigests.end())
            known = contentDigests.emplace(algorithm.oid().toString(), contentDigest(data, algorithm, false)).first;
        // The order matters: verifyCertDigest ties the certificate to the signer's attributes
        // before verifyCadesSign takes the public key from it. The first failure skips the
        // remaining checks.
        if (known->second != signer.digest() || !verifyCertDigest(signer) || !verifyCadesSign(signer))
            return false;
    }
    return true;
}

bool VerifySignEngine::verifyCertDigest(const SignerInfo& signer)
{
    const X509 certificate = signer.x509();
    if (certificate.empty())
        throw CertificateNotFound();
    // The attribute names its own hash algorithm, which may differ from the signer's digest
    // algorithm.
    const pkcs9::EssCertIdV2 certId(signer.attributes().getSingleValue(pkcs9::oid::SIGNING_CERTIFICATE_V2));
    const ByteVector hash = digest(certificate.data(), certId.hashAlgorithm, ENDIAN_0,
                                   gost3411::CRYPTOPRO_PARAM_SET.toString());
    return hash == certId.certHash;
}

bool VerifySignEngine::verifyCadesSign(const SignerInfo& signer)
{
    const X509 certificate = signer.x509();
    // The curve comes from the certificate, so the caller has no say in it.
    const std::string paramSet =
        signer.signAlgorithmId().isRsa() ? std::string() : getGost3410Params(certificate.gost3410ParamsOid());
    // The key is requested with ENDIAN_0 because verifySign, called with endian false, reverses
    // the coordinates itself.
    return verifySign(signer.attributes().derEncoding(), signer.signature(pkcs7::BANK),
                      certificate.publicKey(ENDIAN_0), getSignAlgorithm(signer.digestAlgorithmId()), paramSet,
                      false);
}
