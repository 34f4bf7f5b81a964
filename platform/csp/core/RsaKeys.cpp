/*
 * Converts RSA public keys between plain modulus and exponent and OpenSSL's key objects, and
 * checks PKCS #1 v1.5 signatures over a hash that is already computed. The keys come from
 * OpenSSL's default library context by name, without the GOST engine.
 */
#include "platform/csp/core/RsaKeys.h"

#include "platform/csp/core/CspError.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace csp
{

namespace
{

struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

} // namespace

PkeyPtr rsaVerificationKey(const RsaPublicKey& key)
{
    if (key.modulus.empty() || key.exponent == 0)
        throw CspError(NTE_BAD_PUBLIC_KEY);
    // The builder keeps references to the numbers pushed into it, so modulus and exponent must
    // live until OSSL_PARAM_BLD_to_param has run.
    BnPtr modulus(BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr));
    BnPtr exponent(BN_new());
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(),
                                                                           OSSL_PARAM_BLD_free);
    if (!modulus || !exponent || !builder || BN_set_word(exponent.get(), key.exponent) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
        openSslFailure(NTE_NO_MEMORY);
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(builder.get()),
                                                                   OSSL_PARAM_free);
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* created = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &created, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        openSslFailure(NTE_BAD_PUBLIC_KEY);
    // Passes ownership of the new key to the caller.
    return PkeyPtr(created);
}

RsaPublicKey rsaPublicKeyOf(EVP_PKEY* key)
{
    BIGNUM* modulus = nullptr;
    BIGNUM* exponent = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulus) != 1 ||
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponent) != 1) {
        // If only the exponent failed, the modulus is already allocated and would leak, as
        // openSslFailure throws; BN_free accepts null when it was the modulus that failed.
        BN_free(modulus);
        openSslFailure(NTE_BAD_KEY);
    }
    BnPtr ownedModulus(modulus);
    BnPtr ownedExponent(exponent);
    RsaPublicKey result;
    // The shortest form without leading zero bytes: a 257-byte modulus starting with 00 comes back
    // from a key object as 256 bytes.
    result.modulus.resize(static_cast<std::size_t>(BN_num_bytes(modulus)));
    BN_bn2bin(modulus, result.modulus.data());
    result.exponent = static_cast<std::uint32_t>(BN_get_word(exponent));
    return result;
}

// The digest is not run here; it names the algorithm that the signature's padding must state.
// Setup failures throw, while any verification result other than 1 returns false.
bool rsaVerify(EVP_PKEY* key, const EVP_MD* digest, der::View hash, der::View signature)
{
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), digest) != 1)
        openSslFailure(NTE_BAD_KEY);
    const bool valid =
        EVP_PKEY_verify(context.get(), signature.data(), signature.size(), hash.data(), hash.size()) == 1;
    // A rejected signature leaves entries in the thread's error queue, which later OpenSSL error
    // checks could mistake for their own.
    ERR_clear_error();
    return valid;
}

} // namespace csp
