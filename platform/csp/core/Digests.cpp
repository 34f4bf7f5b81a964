/*
 * Binds a CSP algorithm number to an OpenSSL digest and runs one hash with it. The constructor
 * chooses the digest and starts the context, update() feeds it in as many pieces as the caller
 * likes, and finish() closes it. Nothing here starts the context again, so one object yields one
 * hash value.
 */
#include "platform/csp/core/Digests.h"

#include "platform/csp/core/CspError.h"

#include <openssl/obj_mac.h>

namespace csp
{

Digest::Digest(ALG_ID algorithm) : algorithm_(algorithm), md_(nullptr), engine_(nullptr), context_(EVP_MD_CTX_new())
{
    switch (algorithm) {
    case CALG_GR3411:
        md_ = gostDigest(NID_id_GostR3411_94);
        break;
    case CALG_GR3411_2012_256:
        md_ = gostDigest(NID_id_GostR3411_2012_256);
        break;
    case CALG_GR3411_2012_512:
        md_ = gostDigest(NID_id_GostR3411_2012_512);
        break;
    case CALG_SHA1:
        md_ = EVP_sha1();
        break;
    case CALG_SHA_256:
        md_ = EVP_sha256();
        break;
    case CALG_SHA_384:
        md_ = EVP_sha384();
        break;
    case CALG_SHA_512:
        md_ = EVP_sha512();
        break;
    default:
        throw CspError(NTE_BAD_ALGID);
    }
    if (algorithm == CALG_GR3411 || algorithm == CALG_GR3411_2012_256 || algorithm == CALG_GR3411_2012_512)
        engine_ = gostEngine();
    if (!context_ || EVP_DigestInit_ex(context_.get(), md_, engine_) != 1)
        openSslFailure(NTE_FAIL);
    size_ = static_cast<std::size_t>(EVP_MD_get_size(md_));
}

void Digest::update(std::span<const std::uint8_t> data)
{
    if (EVP_DigestUpdate(context_.get(), data.data(), data.size()) != 1)
        openSslFailure(NTE_FAIL);
}

Bytes Digest::finish()
{
    // The buffer begins at the largest size OpenSSL may write and is then cut to the length it
    // reports, such as 32 bytes for SHA-256.
    Bytes value(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context_.get(), value.data(), &length) != 1)
        openSslFailure(NTE_FAIL);
    value.resize(length);
    return value;
}

} // namespace csp
