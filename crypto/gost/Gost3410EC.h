#pragma once

#include "crypto/gost/Gost3410ECParams.h"
#include "crypto/gost/Prng.h"

#include <cstdint>
#include <vector>

// GOST R 34.10-2001 signing and verification in software on the curves of Gost3410ECParams.h, and
// the public key of a private key. Numbers are 32 bytes big-endian: hash 32 bytes, private key 32,
// public key X then Y (64), signature r then s (64).
namespace icrypto {

constexpr uint32_t SIGNATURE_CTX_TAG = 0x51515151u;
constexpr uint32_t PRECOMP_RECORD_TAG = 0x53535353u;
constexpr unsigned GOST3410_HASH_SIZE = 32;
constexpr unsigned GOST3410_PRIVATE_KEY_SIZE = 32;
constexpr unsigned GOST3410_PUBLIC_KEY_SIZE = 64;
constexpr unsigned GOST3410_SIGNATURE_SIZE = 64;

// The signature context; its layout belongs to the implementation.
struct gost3410ec_ctx;

// A comb table of one point made by the caller for the optimised calls (the point's coordinates
// as eight words, most significant first; the table in the curve arithmetic's internal form, with
// `count` teeth spaced `step` bits apart). A record with count 0 is ignored.
struct gost3410ec_precomp {
    uint32_t tag;
    uint32_t x[8];
    uint32_t y[8];
    const uint32_t* table;
    int32_t count;
    int32_t step;
};

gost3410ec_ctx* gost3410ec_alloc();
int gost3410ec_init_sign(gost3410ec_ctx* ctx, const gost3410ec_params* params, const uint8_t privateKey[32],
                         prng_ctx* prng);
int gost3410ec_sign(gost3410ec_ctx* ctx, const uint8_t hash[32], uint8_t signature[64]);
int gost3410ec_opt_sign(gost3410ec_ctx* ctx, const gost3410ec_precomp* basePoint, const uint8_t hash[32],
                        uint8_t signature[64]);
int gost3410ec_init_verify(gost3410ec_ctx* ctx, const gost3410ec_params* params, const uint8_t x[32],
                           const uint8_t y[32]);
// 0 when the signature is valid, 8 when it is not.
int gost3410ec_verify(gost3410ec_ctx* ctx, const uint8_t hash[32], const uint8_t signature[64]);
int gost3410ec_opt_verify(gost3410ec_ctx* ctx, const gost3410ec_precomp* basePoint,
                          const gost3410ec_precomp* publicKey, const uint8_t hash[32], const uint8_t signature[64]);
void gost3410ec_clear(gost3410ec_ctx* ctx);
void gost3410ec_free(gost3410ec_ctx* ctx);

// Q = d P on the record's curve. Throws std::logic_error ("incorrect context", "context not ready")
// for an unusable record and icrypto::InvalidPassword for d = 0 or d >= q.
void gost3410ec_get_public_by_private(const gost3410ec_params* params, const uint8_t privateKey[32], uint8_t x[32],
                                      uint8_t y[32]);

// A uniformly drawn 0 < k < bound (n words, most significant first) from the generator.
int int_rand(prng_ctx* prng, const uint32_t* bound, int n, uint32_t* out);

} // namespace icrypto

class Gost3410ECSign {
public:
    Gost3410ECSign(const icrypto::gost3410ec_params* params, const std::vector<uint8_t>& privateKey,
                   icrypto::prng_ctx* prng);
    ~Gost3410ECSign();
    Gost3410ECSign(const Gost3410ECSign&) = delete;
    Gost3410ECSign& operator=(const Gost3410ECSign&) = delete;

    // r then s, 64 bytes.
    std::vector<uint8_t> sign(const std::vector<uint8_t>& hash);

private:
    icrypto::gost3410ec_ctx* ctx_;
};

class Gost3410ECSignVerify {
public:
    // publicKey: X then Y, 64 bytes.
    Gost3410ECSignVerify(const icrypto::gost3410ec_params* params, const std::vector<uint8_t>& publicKey);
    ~Gost3410ECSignVerify();
    Gost3410ECSignVerify(const Gost3410ECSignVerify&) = delete;
    Gost3410ECSignVerify& operator=(const Gost3410ECSignVerify&) = delete;

    // True for a valid signature, false for an invalid one.
    bool verify(const std::vector<uint8_t>& hash, const std::vector<uint8_t>& signature);

private:
    icrypto::gost3410ec_ctx* ctx_;
};
