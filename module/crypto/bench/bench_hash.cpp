// Throughput of the GOST R 34.11 hashes and SHA-256 on 16 KiB buffers
// (compare: openssl speed -evp streebog256 / streebog512 / md_gost94 / sha256 with the GOST engine).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modcrypto/gost3411.h"
#include "modcrypto/sha.h"
#include "modcrypto/streebog.h"

namespace {

template <typename Hash>
void hash_buffers(benchmark::State& state, Hash hash)
{
    std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[64];
    for (auto _ : state) {
        hash(buf.data(), static_cast<uint32_t>(buf.size()), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void streebog(benchmark::State& state, int size)
{
    gost3411_2012_ctx* ctx = gost3411_2012_alloc();
    gost3411_2012_init(ctx, size);
    hash_buffers(state, [ctx](const uint8_t* data, uint32_t len, uint8_t* out) {
        gost3411_2012_update(ctx, data, len);
        gost3411_2012_dofinal(ctx, out);
    });
    gost3411_2012_free(ctx);
}

void BM_Streebog256(benchmark::State& state) { streebog(state, 0); }
void BM_Streebog512(benchmark::State& state) { streebog(state, 1); }

void BM_Gost3411_94(benchmark::State& state)
{
    const uint8_t start[32] = {0};
    gost3411_ctx* ctx = gost3411_alloc();
    gost3411_init(ctx, SBOXS_DEFAULT_7, start);
    hash_buffers(state, [ctx](const uint8_t* data, uint32_t len, uint8_t* out) {
        gost3411_update(ctx, data, len);
        gost3411_dofinal(ctx, out);
    });
    gost3411_free(ctx);
}

void BM_Sha256(benchmark::State& state)
{
    sha_256_ctx* ctx = sha_256_alloc();
    sha_256_init(ctx);
    hash_buffers(state, [ctx](const uint8_t* data, uint32_t len, uint8_t* out) {
        sha_256_update(ctx, data, static_cast<int32_t>(len));
        sha_256_dofinal(ctx, out);
    });
    sha_256_free(ctx);
}

}  // namespace

BENCHMARK(BM_Streebog256)->Arg(16384);
BENCHMARK(BM_Streebog512)->Arg(16384);
BENCHMARK(BM_Gost3411_94)->Arg(16384);
BENCHMARK(BM_Sha256)->Arg(16384);
