/*
 * Hashes a whole buffer in one go through OpenSSL's "gost" engine. The mechanism is mapped to an
 * OpenSSL digest id, and NID_undef marks one that is not supported; isDigestMechanism and digest
 * share that mapping. The engine is looked up once per process and reused by later calls.
 */
#include "platform/jacarta/SoftwareDigest.h"

#include "platform/jacarta/CardError.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <mutex>

namespace jc
{

namespace
{

constexpr CK_MECHANISM_TYPE GOSTR3411_12_256 = 0xD4321012;

ENGINE* gostEngine()
{
    static std::once_flag once;
    static ENGINE* engine = nullptr;
    // A failed lookup is remembered too: engine stays null, and later digests answer
    // CKR_GENERAL_ERROR without another attempt.
    std::call_once(once, [] {
        ENGINE* candidate = ENGINE_by_id("gost");
        if (candidate != nullptr && ENGINE_init(candidate) == 1)
            engine = candidate;
        else if (candidate != nullptr)
            ENGINE_free(candidate);
    });
    return engine;
}

int digestNid(CK_MECHANISM_TYPE mechanism)
{
    if (mechanism == GOSTR3411_12_256)
        return NID_id_GostR3411_2012_256;
    if (mechanism == CKM_GOSTR3411)
        return NID_id_GostR3411_94;
    return NID_undef;
}

} // namespace

bool isDigestMechanism(CK_MECHANISM_TYPE mechanism)
{
    return digestNid(mechanism) != NID_undef;
}

std::vector<unsigned char> digest(CK_MECHANISM_TYPE mechanism, const std::vector<unsigned char>& data)
{
    const int nid = digestNid(mechanism);
    if (nid == NID_undef)
        throw CardError(CKR_MECHANISM_INVALID);
    ENGINE* engine = gostEngine();
    const EVP_MD* md = engine == nullptr ? nullptr : ENGINE_get_digest(engine, nid);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<unsigned char> result(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (md == nullptr || !context || EVP_DigestInit_ex(context.get(), md, engine) != 1 ||
        EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), result.data(), &length) != 1) {
        // OpenSSL's error queue belongs to the thread, so it is emptied before throwing; the host
        // program would otherwise find these errors there.
        ERR_clear_error();
        throw CardError(CKR_GENERAL_ERROR);
    }
    // The buffer has the largest digest size; it is cut to the length written, 32 bytes for a
    // 256-bit hash.
    result.resize(length);
    return result;
}

} // namespace jc
