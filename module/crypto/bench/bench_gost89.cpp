// Throughput of GOST 28147-89 counter mode (with CryptoPro key meshing, as the engine's
// gost89-cnt) and the MAC on 16 KiB buffers (compare: openssl speed -evp gost89-cnt).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modcrypto/gost28147.h"

namespace {

const uint8_t kKey[32] = {0x04, 0x75, 0xf6, 0xe0, 0x50, 0x38, 0xfb, 0xfa, 0xd2, 0xc7, 0xc3,
                          0x90, 0xed, 0xb3, 0xca, 0x3d, 0x15, 0x47, 0x12, 0x42, 0x91, 0xae,
                          0x1e, 0x8a, 0x2f, 0x79, 0xcd, 0x9e, 0xd2, 0xbc, 0xef, 0xbd};
const uint8_t kIv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};

void BM_Gost28147_CTR(benchmark::State& state)
{
    std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)), 0x5a);
    gost28147_ctr_ctx* ctx = gost28147_ctr_alloc();
    gost28147_ctr_init(ctx, SBOXS_DEFAULT_3, kIv, kKey, 1);
    for (auto _ : state) {
        gost28147_ctr_crypt(ctx, buf.data(), buf.data(), static_cast<uint32_t>(buf.size()));
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    gost28147_ctr_free(ctx);
}

void BM_Gost28147_MAC(benchmark::State& state)
{
    std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t mac[4];
    gost28147_mac_ctx* ctx = gost28147_mac_alloc();
    gost28147_mac_init(ctx, SBOXS_DEFAULT_3, kKey, 1);
    for (auto _ : state) {
        gost28147_mac_update(ctx, buf.data(), static_cast<uint32_t>(buf.size()));
        gost28147_mac_dofinal(ctx, mac);
        benchmark::DoNotOptimize(mac);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    gost28147_mac_free(ctx);
}

}  // namespace

BENCHMARK(BM_Gost28147_CTR)->Arg(16384);
BENCHMARK(BM_Gost28147_MAC)->Arg(16384);
