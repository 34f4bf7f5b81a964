#pragma once

#include "crypto/gost/Endian.h"
#include "crypto/gost/Gost28147Params.h"

#include <cstdint>
#include <vector>

// GOST R 34.11-94 in software. The hash context has the layout of the shared hash core, whose block
// update it uses; its S-box tables are a copy, so the parameter object may go once it is initialised.
struct gost3411_ctx;

namespace icrypto {

constexpr uint32_t GOST3411_CTX_TAG = 0x31313131u;
constexpr unsigned GOST3411_START_VECTOR_SIZE = 32;
constexpr unsigned GOST3411_HASH_SIZE = 32;

gost3411_ctx* digest_alloc();
int digest_init(gost3411_ctx* ctx, const gost28147_params* params, const uint8_t start[32]);
int digest_update(gost3411_ctx* ctx, const uint8_t* data, int length);
// Finishes the message, writes the core's output (H read from its last byte to its first) and
// makes the context ready for a new message with the same S-box tables and start vector.
int digest_dofinal(gost3411_ctx* ctx, uint8_t out[32]);
void digest_free(gost3411_ctx* ctx);

} // namespace icrypto

class Gost3411 {
public:
    // The start vector must hold at least 32 bytes; the first 32 are used.
    Gost3411(const Gost28147Params& params, const std::vector<uint8_t>& startVector);
    ~Gost3411();
    Gost3411(const Gost3411&) = delete;
    Gost3411& operator=(const Gost3411&) = delete;

    void update(const std::vector<uint8_t>& data);
    // The 32-byte hash: the core's output order for any Endian but 0, its byte reversal for 0.
    std::vector<uint8_t> dofinal(Endian endian);

private:
    [[noreturn]] void fail();

    gost3411_ctx* ctx_;
};

// GOST R 34.11-94 with the test S-box set, an all-zero start vector and Endian 1.
std::vector<uint8_t> gost3411Digest(const std::vector<uint8_t>& data);
