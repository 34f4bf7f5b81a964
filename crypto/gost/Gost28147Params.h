#pragma once

#include <cstdint>

// GOST 28147-89 substitution boxes: the built-in parameter sets expanded into the four lookup tables
// that every GOST algorithm of the crypto core takes.
namespace icrypto {

enum gost28147_params_id_t : int {
    GOST28147_PARAMS_R3411_TEST = 0,      // id-GostR3411-94-TestParamSet
    GOST28147_PARAMS_TEST = 1,            // id-Gost28147-89-TestParamSet
    GOST28147_PARAMS_CRYPTOPRO_A = 2,     // id-Gost28147-89-CryptoPro-A-ParamSet
    GOST28147_PARAMS_CRYPTOPRO_B = 3,     // id-Gost28147-89-CryptoPro-B-ParamSet
    GOST28147_PARAMS_CRYPTOPRO_C = 4,     // id-Gost28147-89-CryptoPro-C-ParamSet
    GOST28147_PARAMS_CRYPTOPRO_D = 5,     // id-Gost28147-89-CryptoPro-D-ParamSet
    GOST28147_PARAMS_R3411_CRYPTOPRO = 6, // id-GostR3411-94-CryptoProParamSet
    GOST28147_PARAMS_TC26_Z = 7,          // id-tc26-gost-28147-param-Z
};

constexpr uint32_t GOST28147_PARAMS_TAG = 0x21212121u;
constexpr unsigned GOST28147_IV_SIZE = 8;
constexpr unsigned GOST28147_KEY_SIZE = 32;

// S-box context. Round function f(x) = t[0][x & 255] | t[1][(x >> 8) & 255] | t[2][(x >> 16) & 255]
// | t[3][x >> 24]: the substitution followed by the rotation left by 11.
struct gost28147_params {
    uint32_t tag;
    uint32_t tables[4][256];
    uint32_t state;
};

gost28147_params* gost28147_params_alloc();
int gost28147_params_init_default(gost28147_params* params, gost28147_params_id_t id);
void gost28147_params_free(gost28147_params* params);

} // namespace icrypto

// Owns one S-box context filled from a built-in set.
class Gost28147Params {
public:
    explicit Gost28147Params(icrypto::gost28147_params_id_t id);
    ~Gost28147Params();
    Gost28147Params(const Gost28147Params&) = delete;
    Gost28147Params& operator=(const Gost28147Params&) = delete;

    icrypto::gost28147_params* get() const { return params_; }

private:
    icrypto::gost28147_params* params_;
};
