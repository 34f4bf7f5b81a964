#include "crypto/gost/Gost28147CTR.h"

#include "crypto/gost/BlockWords.h"
#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/IcryptoErrors.h"
#include "crypto/IntPieces.h"
#include "base/text/SecureZero.h"

#include "modcrypto/gost28147.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace icrypto {

namespace {

constexpr int GAMMA_SIZE = 24;

// N2 grows modulo 2^32 - 1: a carry out of the 32-bit addition comes back in as one more.
uint32_t addModMinusOne(uint32_t n, uint32_t c)
{
    uint32_t sum = n + c;
    return sum < n ? sum + 1 : sum;
}

void produceGamma(gost28147_ctr_ctx* ctx)
{
    uint32_t out[6];
    ctr_inc_feed(ctx->counters);
    base_cycle24(ctx->counters, out, ctx->schedule, ctx->tables);
    for (int i = 0; i < 6; ++i)
        storeLe32(out[i], ctx->gamma + 4 * i);
    qs::secureZero(out, sizeof(out));
    ctx->position = 0;
}

} // namespace

void ctr_inc_feed(uint32_t counters[6])
{
    uint32_t n1 = counters[4];
    uint32_t n2 = counters[5];
    for (int i = 0; i < 3; ++i) {
        n1 += 0x01010101u;
        n2 = addModMinusOne(n2, 0x01010104u);
        counters[2 * i] = n1;
        counters[2 * i + 1] = n2;
    }
}

gost28147_ctr_ctx* ctr_alloc()
{
    auto* ctx = static_cast<gost28147_ctr_ctx*>(std::calloc(1, sizeof(gost28147_ctr_ctx)));
    if (ctx)
        ctx->tag = GOST28147_CTR_TAG;
    return ctx;
}

int ctr_init(gost28147_ctr_ctx* ctx, const gost28147_params* params, const uint8_t iv[8], const uint8_t key[32])
{
    if (!ctx || ctx->tag != GOST28147_CTR_TAG || !params || params->tag != GOST28147_PARAMS_TAG)
        return CORE_BAD_TAG;
    if (params->state != 1)
        return CORE_NOT_READY;
    gost28147_key_schedule(key, KEY_ORDER_ENCRYPT, 32, ctx->schedule);
    std::memcpy(ctx->tables, params->tables, sizeof(ctx->tables));
    const uint32_t sync[2] = {loadLe32(iv), loadLe32(iv + 4)};
    base_cycle8(sync, ctx->counters + 4, ctx->schedule, 128, ctx->tables, nullptr);
    ctx->position = GAMMA_SIZE;
    ctx->state = 1;
    return CORE_OK;
}

int ctr_crypt(gost28147_ctr_ctx* ctx, const uint8_t* in, uint8_t* out, int length)
{
    if (!ctx || ctx->tag != GOST28147_CTR_TAG)
        return CORE_BAD_TAG;
    if (ctx->state != 1)
        return CORE_NOT_READY;
    if (length <= 0)
        return CORE_OK;
    if (overlapsPartly(in, out, length))
        return CORE_OVERLAP;
    while (length > 0) {
        if (ctx->position == GAMMA_SIZE)
            produceGamma(ctx);
        if (ctx->position == 0 && length >= GAMMA_SIZE) {
            // Whole pieces: XOR word by word.
            for (int i = 0; i < GAMMA_SIZE; i += 8) {
                uint64_t d, g;
                std::memcpy(&d, in + i, 8);
                std::memcpy(&g, ctx->gamma + i, 8);
                d ^= g;
                std::memcpy(out + i, &d, 8);
            }
            ctx->position = GAMMA_SIZE;
            in += GAMMA_SIZE;
            out += GAMMA_SIZE;
            length -= GAMMA_SIZE;
            continue;
        }
        const int n = std::min(GAMMA_SIZE - ctx->position, length);
        for (int i = 0; i < n; ++i)
            out[i] = in[i] ^ ctx->gamma[ctx->position + i];
        ctx->position += n;
        in += n;
        out += n;
        length -= n;
    }
    return CORE_OK;
}

void ctr_free(gost28147_ctr_ctx* ctx)
{
    if (!ctx || ctx->tag != GOST28147_CTR_TAG)
        return;
    qs::secureZero(ctx, sizeof(*ctx));
    std::free(ctx);
}

} // namespace icrypto

Gost28147CTR::Gost28147CTR(const Gost28147Params& params, const std::vector<uint8_t>& iv,
                           const std::vector<uint8_t>& key)
    : ctx_(icrypto::ctr_alloc())
{
    if (!ctx_)
        throw icrypto::Gost28147CTRError();
    if (iv.size() < icrypto::GOST28147_IV_SIZE || key.size() < icrypto::GOST28147_KEY_SIZE ||
        icrypto::ctr_init(ctx_, params.get(), iv.data(), key.data()) != CORE_OK) {
        release();
        throw icrypto::Gost28147CTRError();
    }
}

Gost28147CTR::~Gost28147CTR()
{
    release();
}

void Gost28147CTR::release()
{
    icrypto::ctr_free(ctx_);
    ctx_ = nullptr;
}

std::vector<uint8_t> Gost28147CTR::crypt(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out(data.size());
    const int rc = icrypto::forEachIntPiece(data.size(), [&](size_t offset, int n) {
        return icrypto::ctr_crypt(ctx_, data.data() + offset, out.data() + offset, n);
    });
    if (rc != CORE_OK) {
        release();
        throw icrypto::Gost28147CTRError();
    }
    return out;
}

std::vector<uint8_t> encrypt(const std::vector<uint8_t>& data, const std::vector<uint8_t>& iv,
                             const std::vector<uint8_t>& key)
{
    const Gost28147Params params(icrypto::GOST28147_PARAMS_R3411_CRYPTOPRO);
    Gost28147CTR ctr(params, iv, key);
    return ctr.crypt(data);
}
