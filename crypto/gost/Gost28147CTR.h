#pragma once

#include "crypto/gost/Gost28147Params.h"

#include <cstdint>
#include <vector>

// GOST 28147-89 counter (gamma) mode without key meshing: enciphers short secrets and drives the
// pseudo-random generator. The same transform enciphers and deciphers.
namespace icrypto {

constexpr uint32_t GOST28147_CTR_TAG = 0x23232323u;

struct gost28147_ctr_ctx {
    uint32_t tag;
    uint32_t schedule[32];  // K0..K7 three times, then K7..K0
    uint32_t tables[4][256];
    uint32_t counters[6];   // three counter blocks (N1, N2); the last is the current counter
    uint8_t gamma[24];
    int32_t position;       // next gamma byte; 24 = used up
    uint32_t state;
};

gost28147_ctr_ctx* ctr_alloc();
int ctr_init(gost28147_ctr_ctx* ctx, const gost28147_params* params, const uint8_t iv[8], const uint8_t key[32]);
int ctr_crypt(gost28147_ctr_ctx* ctx, const uint8_t* in, uint8_t* out, int length);
void ctr_free(gost28147_ctr_ctx* ctx);

// Advances a three-block counter: from the current counter in words 4 and 5, writes the three
// successive counter blocks into all six words.
void ctr_inc_feed(uint32_t counters[6]);

} // namespace icrypto

class Gost28147CTR {
public:
    Gost28147CTR(const Gost28147Params& params, const std::vector<uint8_t>& iv, const std::vector<uint8_t>& key);
    ~Gost28147CTR();
    Gost28147CTR(const Gost28147CTR&) = delete;
    Gost28147CTR& operator=(const Gost28147CTR&) = delete;

    // The input XOR the next gamma bytes, continuing the stream of earlier calls.
    std::vector<uint8_t> crypt(const std::vector<uint8_t>& data);

private:
    void release();

    icrypto::gost28147_ctr_ctx* ctx_;
};

// The data transformed once in counter mode over S-box set 6 (GOST R 34.11-94 CryptoPro set) with
// the given synchronisation vector (8 bytes) and key (32 bytes); the same call deciphers.
std::vector<uint8_t> encrypt(const std::vector<uint8_t>& data, const std::vector<uint8_t>& iv,
                             const std::vector<uint8_t>& key);
