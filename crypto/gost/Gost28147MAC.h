#pragma once

#include "crypto/gost/Gost28147Params.h"

#include <cstdint>
#include <vector>

// GOST 28147-89 MAC (imitovstavka), 32 bits, without key meshing and without an appended block:
// an empty message gives four zero bytes.
namespace icrypto {

constexpr uint32_t GOST28147_MAC_TAG = 0x25252525u;

struct gost28147_mac_ctx {
    uint32_t tag;
    uint32_t schedule[16]; // K0..K7 twice
    uint32_t tables[4][256];
    uint32_t count;        // bytes absorbed into the current block, 0..8
    uint8_t mac[8];        // running MAC state, one block
    uint32_t state;
};

gost28147_mac_ctx* mac_alloc();
int mac_init(gost28147_mac_ctx* ctx, const gost28147_params* params, const uint8_t key[32]);
int mac_update(gost28147_mac_ctx* ctx, const uint8_t* data, int length);
int mac_dofinal(gost28147_mac_ctx* ctx, uint8_t out[4]);
void mac_free(gost28147_mac_ctx* ctx);

} // namespace icrypto

class Gost28147MAC {
public:
    Gost28147MAC(const Gost28147Params& params, const std::vector<uint8_t>& key);
    ~Gost28147MAC();
    Gost28147MAC(const Gost28147MAC&) = delete;
    Gost28147MAC& operator=(const Gost28147MAC&) = delete;

    void update(const std::vector<uint8_t>& data);
    // The 4-byte MAC; the object then starts a new message under the same key.
    std::vector<uint8_t> dofinal();

private:
    [[noreturn]] void fail();

    icrypto::gost28147_mac_ctx* ctx_;
};
