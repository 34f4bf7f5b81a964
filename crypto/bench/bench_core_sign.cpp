// GOST R 34.10-2012 signatures with 256-bit keys (CryptoPro-A curve) per second: the crypto core with
// a reused signing context, the core the way the software back-end signs (fresh generator, curve
// and signer per signature), the core's verification, and OpenSSL's GOST engine signing the same
// kind of key in this process.
//
//   ./core_crypto_bench --benchmark_filter=Sign
#include "crypto/gost/Gost3410EC.h"

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

const std::vector<uint8_t> PRIVATE_KEY(32, 0x5A);
const std::vector<uint8_t> HASH(32, 0xA5);

void BM_CoreSign_Gost2012_256(benchmark::State& state)
{
    const Gost3410ECParamsiCrypto curve(icrypto::GOST3410EC_PARAMS_CRYPTOPRO_A);
    Prng prng;
    Gost3410ECSign signer(curve.get(), PRIVATE_KEY, prng.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(signer.sign(HASH));
    state.counters["sign/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CoreSign_Gost2012_256);

void BM_CoreSignFresh_Gost2012_256(benchmark::State& state)
{
    for (auto _ : state) {
        Prng prng;
        const Gost3410ECParamsiCrypto curve(icrypto::GOST3410EC_PARAMS_CRYPTOPRO_A);
        Gost3410ECSign signer(curve.get(), PRIVATE_KEY, prng.get());
        benchmark::DoNotOptimize(signer.sign(HASH));
    }
    state.counters["sign/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CoreSignFresh_Gost2012_256);

void BM_CoreVerify_Gost2012_256(benchmark::State& state)
{
    const Gost3410ECParamsiCrypto curve(icrypto::GOST3410EC_PARAMS_CRYPTOPRO_A);
    Prng prng;
    std::vector<uint8_t> publicKey(64);
    icrypto::gost3410ec_get_public_by_private(curve.get(), PRIVATE_KEY.data(), publicKey.data(), publicKey.data() + 32);
    const std::vector<uint8_t> signature = Gost3410ECSign(curve.get(), PRIVATE_KEY, prng.get()).sign(HASH);
    Gost3410ECSignVerify verifier(curve.get(), publicKey);
    for (auto _ : state)
        benchmark::DoNotOptimize(verifier.verify(HASH, signature));
    state.counters["verify/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CoreVerify_Gost2012_256);

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> engineKey()
{
    // The configuration loads the GOST engine as the default for its algorithms.
    OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
    OPENSSL_INIT_set_config_filename(settings, ORVEX_GOST_ENGINE_CONF);
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, settings);
    OPENSSL_INIT_free(settings);
    std::unique_ptr<EVP_PKEY_CTX, PkeyFree> ctx(EVP_PKEY_CTX_new_id(OBJ_txt2nid("gost2012_256"), nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "A") <= 0 ||
        EVP_PKEY_keygen(ctx.get(), &key) <= 0)
        throw std::runtime_error("the GOST engine is not available");
    return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

void BM_EngineSign_Gost2012_256(benchmark::State& state)
{
    const auto key = engineKey();
    std::unique_ptr<EVP_PKEY_CTX, PkeyFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (EVP_PKEY_sign_init(ctx.get()) <= 0) {
        state.SkipWithError("EVP_PKEY_sign_init failed");
        return;
    }
    std::vector<uint8_t> signature(64);
    for (auto _ : state) {
        size_t length = signature.size();
        if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, HASH.data(), HASH.size()) <= 0) {
            state.SkipWithError("EVP_PKEY_sign failed");
            return;
        }
        benchmark::DoNotOptimize(signature.data());
    }
    state.counters["sign/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineSign_Gost2012_256);

} // namespace
