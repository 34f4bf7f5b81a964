/*
 * Computes GOST and SHA hashes in memory. init stores the algorithm and creates the matching
 * context, and update and doFinal then choose the branch by that stored algorithm, not by which
 * pointer is set. A context left by an earlier init of the other kind therefore stays unused.
 */
#include "provider/engines/DigestStd.h"

#include "crypto/gost/Gost28147Params.h"
#include "crypto/gost/Gost3411.h"
#include "crypto/sha/Sha.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>

DigestStd::DigestStd() = default;
DigestStd::~DigestStd() = default;

bool DigestStd::isGost() const
{
    return algorithm_ == GOST_R_3411_1994;
}

void DigestStd::requireSha() const
{
    if (!algorithm_.isSha())
        throw UnsupportedAlgorithm(algorithm_.name());
}

void DigestStd::init(const AlgorithmId& algorithm, std::string_view paramSetOid)
{
    algorithm_ = algorithm;
    if (isGost()) {
        icrypto::gost28147_params_id_t sboxes;
        if (paramSetOid == gost3411::CRYPTOPRO_PARAM_SET.toString())
            sboxes = icrypto::GOST28147_PARAMS_R3411_CRYPTOPRO;
        else if (paramSetOid == gost3411::TEST_PARAM_SET.toString())
            sboxes = icrypto::GOST28147_PARAMS_R3411_TEST;
        else
            throw Gost3410ECParamsUnsupported(paramSetOid);
        const Gost28147Params params(sboxes);
        gost_ = std::make_shared<Gost3411>(params, ByteVector(32, 0));
        return;
    }
    requireSha();
    try {
        // The algorithm may count as SHA and still have no engine here; the error is translated so
        // that callers see the same type as for an algorithm that is not SHA.
        sha_ = getShaEngine(algorithm.oid().toString());
    } catch (const UnsupportedShaAlgorithm&) {
        throw UnsupportedAlgorithm(algorithm.name());
    }
    sha_->init();
}

void DigestStd::update(const ByteVector& data)
{
    if (isGost()) {
        if (!gost_)
            throw DigestContextNotInitialized();
        gost_->update(data);
        return;
    }
    requireSha();
    if (!sha_)
        throw DigestContextNotInitialized();
    sha_->update(data);
}

ByteVector DigestStd::doFinal(Endian endian)
{
    if (isGost()) {
        if (!gost_)
            throw DigestContextNotInitialized();
        return gost_->dofinal(endian);
    }
    requireSha();
    if (!sha_)
        throw DigestContextNotInitialized();
    ByteVector digest = sha_->doFinal();
    // The GOST context takes the byte order itself, the SHA engine does not, so the turn happens
    // here: 01 02 03 becomes 03 02 01.
    if (endian == ENDIAN_1)
        std::reverse(digest.begin(), digest.end());
    return digest;
}
