#include "crypto/gost/Prng.h"

#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/IcryptoErrors.h"
#include "base/text/SecureZero.h"

#include "base/system/Random.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace icrypto {

namespace {

constexpr int BLOCK_ATTEMPTS = 5;
constexpr int RESEED_ATTEMPTS = 5;

int checkUsable(const prng_ctx* prng)
{
    if (!prng || prng->tag != PRNG_TAG)
        return CORE_BAD_TAG;
    return prng->state == 1 ? CORE_OK : CORE_NOT_READY;
}

// count bytes of raw counter-mode gamma (the transform of zero bytes).
int gamma(gost28147_ctr_ctx* ctr, uint8_t* out, int count)
{
    std::memset(out, 0, size_t(count));
    return ctr_crypt(ctr, out, out, count);
}

} // namespace

prng_ctx* prng_alloc()
{
    auto* prng = static_cast<prng_ctx*>(std::calloc(1, sizeof(prng_ctx)));
    if (!prng)
        return nullptr;
    prng->ctr = ctr_alloc();
    if (!prng->ctr) {
        std::free(prng);
        return nullptr;
    }
    prng->tag = PRNG_TAG;
    prng->position = PRNG_BLOCK_SIZE;
    return prng;
}

int prng_init(prng_ctx* prng, const uint8_t seed[40])
{
    if (!prng || prng->tag != PRNG_TAG)
        return CORE_BAD_TAG;

    gost28147_params sbox{};
    sbox.tag = GOST28147_PARAMS_TAG;
    gost28147_params_init_default(&sbox, GOST28147_PARAMS_CRYPTOPRO_A);

    // The seed keys a scratch counter whose first 40 bytes of gamma become the real key and
    // synchronisation vector; a refused candidate leaves the generator exactly as it was.
    gost28147_ctr_ctx scratch{};
    scratch.tag = GOST28147_CTR_TAG;
    uint8_t candidate[PRNG_SEED_SIZE];
    int rc = ctr_init(&scratch, &sbox, seed + 32, seed);
    if (rc == CORE_OK)
        rc = gamma(&scratch, candidate, PRNG_SEED_SIZE);
    if (rc == CORE_OK && !prng_block_test(candidate))
        rc = CORE_GENERATOR_FAILURE;
    if (rc == CORE_OK)
        rc = ctr_init(prng->ctr, &sbox, candidate + 32, candidate);
    if (rc == CORE_OK) {
        qs::secureZero(prng->block, sizeof(prng->block));
        prng->position = PRNG_BLOCK_SIZE;
        prng->state = 1;
    }
    qs::secureZero(candidate, sizeof(candidate));
    qs::secureZero(&scratch, sizeof(scratch));
    return rc;
}

int next_byte(prng_ctx* prng, uint8_t* out)
{
    if (prng->position >= PRNG_BLOCK_SIZE) {
        bool passed = false;
        for (int attempt = 0; attempt < BLOCK_ATTEMPTS && !passed; ++attempt) {
            if (gamma(prng->ctr, prng->block, PRNG_BLOCK_SIZE) != CORE_OK)
                break;
            passed = prng_block_test(prng->block);
        }
        if (!passed) {
            // Blocks that fail are never handed out; five in a row end the generator's use.
            qs::secureZero(prng->block, sizeof(prng->block));
            prng->state = 0;
            return CORE_GENERATOR_FAILURE;
        }
        prng->position = 0;
    }
    *out = prng->block[prng->position];
    prng->block[prng->position] = 0;
    ++prng->position;
    return CORE_OK;
}

int prng_next_bytes(prng_ctx* prng, uint8_t* out, int count)
{
    if (const int rc = checkUsable(prng))
        return rc;
    for (int i = 0; i < count; ++i)
        if (const int rc = next_byte(prng, out + i))
            return rc;
    return CORE_OK;
}

int prng_update_seed(prng_ctx* prng, const uint8_t* seed, int length)
{
    if (const int rc = checkUsable(prng))
        return rc;
    int rc = CORE_GENERATOR_FAILURE;
    uint8_t material[PRNG_SEED_SIZE];
    for (int attempt = 0; attempt < RESEED_ATTEMPTS && rc == CORE_GENERATOR_FAILURE; ++attempt) {
        // The generator's own stream carries its present state forward; the seed, folded over
        // 40 bytes, adds the caller's fresh material.
        rc = gamma(prng->ctr, material, PRNG_SEED_SIZE);
        if (rc != CORE_OK)
            break;
        for (int i = 0; seed && i < length; ++i)
            material[i % PRNG_SEED_SIZE] ^= seed[i];
        rc = prng_init(prng, material);
    }
    qs::secureZero(material, sizeof(material));
    return rc;
}

void prng_free(prng_ctx* prng)
{
    if (!prng || prng->tag != PRNG_TAG)
        return;
    ctr_free(prng->ctr);
    qs::secureZero(prng, sizeof(*prng));
    std::free(prng);
}

} // namespace icrypto

Prng::Prng() : prng_(icrypto::prng_alloc())
{
    if (!prng_)
        throw icrypto::PrngError();
    std::unique_ptr<icrypto::prng_ctx, void (*)(icrypto::prng_ctx*)> guard(prng_, icrypto::prng_free);
    constexpr int SEEDING_ATTEMPTS = 5;
    for (int attempt = 0; attempt < SEEDING_ATTEMPTS; ++attempt) {
        std::vector<uint8_t> seed = qs::getRandomBytes(icrypto::PRNG_SEED_SIZE);
        const int rc = icrypto::prng_init(prng_, seed.data());
        qs::secureZero(&seed);
        if (rc == CORE_OK) {
            guard.release();
            return;
        }
    }
    throw icrypto::PrngError();
}

Prng::~Prng()
{
    icrypto::prng_free(prng_);
}

std::vector<uint8_t> Prng::nextBytes(int count)
{
    if (count < 0)
        throw std::length_error("Prng::nextBytes: negative count");
    if (icrypto::checkUsable(prng_) != CORE_OK)
        throw icrypto::PrngError();
    std::vector<uint8_t> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (icrypto::next_byte(prng_, &out[size_t(i)]) != CORE_OK)
            throw icrypto::PrngError();
    return out;
}
