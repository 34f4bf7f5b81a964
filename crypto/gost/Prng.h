#pragma once

#include "crypto/gost/Gost28147CTR.h"

#include <cstdint>
#include <vector>

// The crypto core's pseudo-random generator: GOST 28147-89 counter mode keyed from a 40-byte seed,
// every 32-byte output block checked by a statistical block test before any of it is handed out.
namespace icrypto {

constexpr uint32_t PRNG_TAG = 0x11111111u;
constexpr int PRNG_SEED_SIZE = 40; // key (32 bytes) then synchronisation vector (8 bytes)
constexpr int PRNG_BLOCK_SIZE = 32;

struct prng_ctx {
    uint32_t tag;
    gost28147_ctr_ctx* ctr;
    uint8_t block[32]; // current output block; bytes already handed out are zero
    int32_t position;  // next byte of the block; 32 = used up
    uint32_t state;    // 1 while usable
};

prng_ctx* prng_alloc();
int prng_init(prng_ctx* prng, const uint8_t seed[40]);
int prng_next_bytes(prng_ctx* prng, uint8_t* out, int count);
// Mixes further seed material of any length into a usable generator: the next key comes from the
// generator's own stream combined with the seed and passes the block test like a fresh seeding.
int prng_update_seed(prng_ctx* prng, const uint8_t* seed, int length);
void prng_free(prng_ctx* prng);
// One byte of output; the caller has validated the tag and the state.
int next_byte(prng_ctx* prng, uint8_t* out);

// The block test: ones within 101..155, bit changes within 101..154, no measured run over 24 bits.
bool prng_block_test(const uint8_t block[32]);

} // namespace icrypto

// A generator seeded from the operating system's random source.
class Prng {
public:
    Prng();
    ~Prng();
    Prng(const Prng&) = delete;
    Prng& operator=(const Prng&) = delete;

    icrypto::prng_ctx* get() const { return prng_; }
    // count bytes of output; a negative count throws std::length_error.
    std::vector<uint8_t> nextBytes(int count);

private:
    icrypto::prng_ctx* prng_;
};
