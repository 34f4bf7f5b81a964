// Throughput of the block ciphers: the 128-bit and 64-bit GOST R 34.12-2015 ciphers in ECB, CTR,
// CBC (both directions) and CFB decryption, and AES-256 in CTR, on 16 KiB buffers (compare:
// openssl speed -evp kuznyechik-ctr, openssl speed -decrypt -evp kuznyechik-cbc;
// scripts/bench-crypto.sh runs both sides).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modcrypto/aes.h"
#include "modcrypto/kuznyechik.h"
#include "modcrypto/magma.h"

namespace {

constexpr size_t kBufferBytes = 16384;
const uint8_t kKey[32] = {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22,
                          0x33, 0x44, 0x55, 0x66, 0x77, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54,
                          0x32, 0x10, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const uint8_t kIv[16] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xce, 0xf0,
                         0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf0, 0x01, 0x12};

template <typename Ctx, typename Crypt>
void run_buffer(benchmark::State &state, Ctx *ctx, Crypt crypt)
{
    std::vector<uint8_t> buf(kBufferBytes, 0x5a);
    for (auto _ : state) {
        crypt(ctx, buf.data(), buf.data(), static_cast<uint32_t>(buf.size()));
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferBytes);
}

// One benchmark per context kind: allocate, key it, run 16 KiB buffers, free.
#define CIPHER_BENCH(NAME, CTX, ALLOC, INIT, CRYPT, FREE)                                              \
    void NAME(benchmark::State &state)                                                                 \
    {                                                                                                  \
        CTX *ctx = ALLOC();                                                                            \
        INIT;                                                                                          \
        run_buffer(state, ctx, CRYPT);                                                                 \
        FREE(ctx);                                                                                     \
    }                                                                                                  \
    BENCHMARK(NAME)

CIPHER_BENCH(BM_Kuznyechik_ECB, gost3412_128_ctx, gost3412_128_ecb_alloc, gost3412_128_ecb_init(ctx, 0, kKey),
             gost3412_128_ecb_crypt, gost3412_128_ecb_free);
CIPHER_BENCH(BM_Kuznyechik_CTR, gost3412_128_ctx, gost3412_128_ctr_alloc, gost3412_128_ctr_init(ctx, kIv, kKey),
             gost3412_128_ctr_crypt, gost3412_128_ctr_free);
CIPHER_BENCH(BM_Kuznyechik_CBC, gost3412_128_ctx, gost3412_128_cbc_alloc, gost3412_128_cbc_init(ctx, 0, kIv, 16, kKey),
             gost3412_128_cbc_crypt, gost3412_128_cbc_free);
CIPHER_BENCH(BM_Kuznyechik_CBC_Decrypt, gost3412_128_ctx, gost3412_128_cbc_alloc,
             gost3412_128_cbc_init(ctx, 1, kIv, 16, kKey), gost3412_128_cbc_crypt, gost3412_128_cbc_free);
CIPHER_BENCH(BM_Kuznyechik_CFB_Decrypt, gost3412_128_ctx, gost3412_128_cfb_alloc,
             gost3412_128_cfb_init(ctx, 1, kIv, 16, kKey), gost3412_128_cfb_crypt, gost3412_128_cfb_free);
CIPHER_BENCH(BM_Magma_ECB, gost3412_64_ctx, gost3412_64_ecb_alloc, gost3412_64_ecb_init(ctx, 0, kKey),
             gost3412_64_ecb_crypt, gost3412_64_ecb_free);
CIPHER_BENCH(BM_Magma_CTR, gost3412_64_ctx, gost3412_64_ctr_alloc, gost3412_64_ctr_init(ctx, kIv, kKey),
             gost3412_64_ctr_crypt, gost3412_64_ctr_free);
CIPHER_BENCH(BM_Magma_CBC, gost3412_64_ctx, gost3412_64_cbc_alloc, gost3412_64_cbc_init(ctx, 0, kIv, 8, kKey),
             gost3412_64_cbc_crypt, gost3412_64_cbc_free);
CIPHER_BENCH(BM_Magma_CBC_Decrypt, gost3412_64_ctx, gost3412_64_cbc_alloc, gost3412_64_cbc_init(ctx, 1, kIv, 8, kKey),
             gost3412_64_cbc_crypt, gost3412_64_cbc_free);
CIPHER_BENCH(BM_Magma_CFB_Decrypt, gost3412_64_ctx, gost3412_64_cfb_alloc, gost3412_64_cfb_init(ctx, 1, kIv, 8, kKey),
             gost3412_64_cfb_crypt, gost3412_64_cfb_free);
CIPHER_BENCH(BM_Aes256_CTR, aes_ctx, ctr_aes_alloc, ctr_aes_init(ctx, kIv, kKey, 32), ctr_aes_crypt, ctr_aes_free);

} // namespace
