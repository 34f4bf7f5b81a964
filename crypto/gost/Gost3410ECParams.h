#pragma once

#include <cstdint>

// Curves of GOST R 34.10 signatures: 256-bit prime curves y^2 = x^3 + a x + b over GF(p) with a base
// point (x, y) of prime order q. A record is either one of the five built-in curves or explicit
// parameters that passed validation. Numbers at the interface are 32 bytes big-endian; inside a
// record eight 32-bit words, most significant first.
namespace icrypto {

enum gost3410ec_params_id_t : int {
    GOST3410EC_PARAMS_TEST = 0,        // id-GostR3410-2001-TestParamSet
    GOST3410EC_PARAMS_CRYPTOPRO_A = 1, // id-GostR3410-2001-CryptoPro-A-ParamSet
    GOST3410EC_PARAMS_CRYPTOPRO_B = 2, // id-GostR3410-2001-CryptoPro-B-ParamSet
    GOST3410EC_PARAMS_CRYPTOPRO_C = 3, // id-GostR3410-2001-CryptoPro-C-ParamSet
    GOST3410EC_PARAMS_P256 = 4,        // NIST P-256 (secp256r1)
};

constexpr uint32_t CURVE_RECORD_TAG = 0x52525252u;
constexpr int CURVE_WORDS = 8;
constexpr unsigned CURVE_NUMBER_SIZE = 32;

struct gost3410ec_params {
    uint32_t tag;
    uint32_t p[8];
    uint32_t a[8];
    uint32_t b[8];
    uint32_t q[8];
    uint32_t x[8];
    uint32_t y[8];
    uint32_t state; // 1 when the record holds valid parameters
};

gost3410ec_params* gost3410ec_params_alloc();
int gost3410ec_params_init_default(gost3410ec_params* params, gost3410ec_params_id_t id);
// Stores and validates explicit parameters (32 bytes each). A failed validation zeroes the whole
// record, tag included, and returns the code of the first failing check.
int gost3410ec_params_init(gost3410ec_params* params, const uint8_t p[32], const uint8_t a[32], const uint8_t b[32],
                           const uint8_t q[32], const uint8_t x[32], const uint8_t y[32]);
int gost3410ec_params_get(const gost3410ec_params* params, uint8_t p[32], uint8_t a[32], uint8_t b[32],
                          uint8_t q[32], uint8_t x[32], uint8_t y[32]);
void gost3410ec_params_free(gost3410ec_params* params);
// True when all six numbers are equal; tags and states are not compared.
bool gost3410ec_params_equals(const gost3410ec_params* first, const gost3410ec_params* second);

// The built-in record of a curve id, or null for an id above 4.
const gost3410ec_params* gost3410ec_builtin_params(gost3410ec_params_id_t id);

} // namespace icrypto

// Owns a record of a built-in curve.
class Gost3410ECParamsiCrypto {
public:
    explicit Gost3410ECParamsiCrypto(uint8_t id);
    ~Gost3410ECParamsiCrypto();
    Gost3410ECParamsiCrypto(const Gost3410ECParamsiCrypto&) = delete;
    Gost3410ECParamsiCrypto& operator=(const Gost3410ECParamsiCrypto&) = delete;

    icrypto::gost3410ec_params* get() const { return params_; }

private:
    icrypto::gost3410ec_params* params_;
};
