#include "crypto/gost/Gost3411.h"

#include "crypto/gost/BlockWords.h"
#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/IcryptoErrors.h"
#include "crypto/IntPieces.h"
#include "base/text/SecureZero.h"

#include "modcrypto/gost3411.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

static_assert(icrypto::GOST3411_CTX_TAG == GOST3411_TAG);

namespace icrypto {

namespace {

int checkReady(const gost3411_ctx* ctx)
{
    if (!ctx || ctx->tag != GOST3411_CTX_TAG)
        return CORE_BAD_TAG;
    return ctx->state == 1 ? CORE_OK : CORE_NOT_READY;
}

// Adds the 32 little-endian bytes of a block to a 256-bit counter held least significant word first.
void addLittleEndian256(uint32_t counter[8], const uint8_t block[32])
{
    uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
        carry += uint64_t(counter[i]) + loadLe32(block + 4 * i);
        counter[i] = uint32_t(carry);
        carry >>= 32;
    }
}

void toLittleEndianBytes(const uint32_t words[8], uint8_t out[32])
{
    for (int i = 0; i < 8; ++i)
        storeLe32(words[i], out + 4 * i);
}

// Back to a fresh message with the same tables and start vector.
void restart(gost3411_ctx* ctx)
{
    std::memset(ctx->len, 0, sizeof(ctx->len));
    std::memset(ctx->sum, 0, sizeof(ctx->sum));
    std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
    std::memcpy(ctx->h, ctx->start, sizeof(ctx->h));
    ctx->count = 0;
}

} // namespace

gost3411_ctx* digest_alloc()
{
    auto* ctx = static_cast<gost3411_ctx*>(std::calloc(1, sizeof(gost3411_ctx)));
    if (ctx)
        ctx->tag = GOST3411_CTX_TAG;
    return ctx;
}

int digest_init(gost3411_ctx* ctx, const gost28147_params* params, const uint8_t start[32])
{
    if (!ctx || ctx->tag != GOST3411_CTX_TAG || !params || params->tag != GOST28147_PARAMS_TAG)
        return CORE_BAD_TAG;
    if (params->state != 1)
        return CORE_NOT_READY;
    std::memcpy(ctx->sbox, params->tables, sizeof(ctx->sbox));
    std::memcpy(ctx->start, start, sizeof(ctx->start));
    restart(ctx);
    ctx->state = 1;
    return CORE_OK;
}

int digest_update(gost3411_ctx* ctx, const uint8_t* data, int length)
{
    if (const int rc = checkReady(ctx))
        return rc;
    if (length <= 0)
        return CORE_OK;
    // A full buffer is processed only when more bytes arrive: the last block always reaches the finish.
    int n = std::min(length, 32 - ctx->count);
    std::memcpy(ctx->buffer + ctx->count, data, size_t(n));
    ctx->count += n;
    data += n;
    length -= n;
    while (length > 0) {
        ::update(ctx);
        n = std::min(length, 32);
        std::memcpy(ctx->buffer, data, size_t(n));
        ctx->count = n;
        data += n;
        length -= n;
    }
    return CORE_OK;
}

int digest_dofinal(gost3411_ctx* ctx, uint8_t out[32])
{
    if (const int rc = checkReady(ctx))
        return rc;
    uint8_t bitLength[32] = {};
    const unsigned tailBits = 8u * unsigned(ctx->count);
    bitLength[0] = uint8_t(tailBits);
    bitLength[1] = uint8_t(tailBits >> 8);
    addLittleEndian256(ctx->len, bitLength);
    std::memset(ctx->buffer + ctx->count, 0, size_t(32 - ctx->count));
    addLittleEndian256(ctx->sum, ctx->buffer);

    uint8_t sum[32];
    toLittleEndianBytes(ctx->len, bitLength);
    toLittleEndianBytes(ctx->sum, sum);
    do_hash_step(ctx->sbox, ctx->buffer, ctx->h);
    do_hash_step(ctx->sbox, bitLength, ctx->h);
    do_hash_step(ctx->sbox, sum, ctx->h);
    for (int i = 0; i < 32; ++i)
        out[i] = ctx->h[31 - i];
    qs::secureZero(sum, sizeof(sum));
    restart(ctx);
    return CORE_OK;
}

void digest_free(gost3411_ctx* ctx)
{
    if (!ctx || ctx->tag != GOST3411_CTX_TAG)
        return;
    qs::secureZero(ctx, sizeof(*ctx));
    std::free(ctx);
}

} // namespace icrypto

Gost3411::Gost3411(const Gost28147Params& params, const std::vector<uint8_t>& startVector)
    : ctx_(icrypto::digest_alloc())
{
    if (!ctx_ || startVector.size() < icrypto::GOST3411_START_VECTOR_SIZE ||
        icrypto::digest_init(ctx_, params.get(), startVector.data()) != CORE_OK)
        fail();
}

Gost3411::~Gost3411()
{
    icrypto::digest_free(ctx_);
}

void Gost3411::fail()
{
    icrypto::digest_free(ctx_);
    ctx_ = nullptr;
    throw icrypto::Gost3411Error();
}

void Gost3411::update(const std::vector<uint8_t>& data)
{
    if (icrypto::forEachIntPiece(data.size(), [&](size_t offset, int n) {
            return icrypto::digest_update(ctx_, data.data() + offset, n);
        }) != CORE_OK)
        fail();
}

std::vector<uint8_t> Gost3411::dofinal(Endian endian)
{
    std::vector<uint8_t> hash(icrypto::GOST3411_HASH_SIZE);
    if (icrypto::digest_dofinal(ctx_, hash.data()) != CORE_OK)
        fail();
    if (endian == ENDIAN_0)
        std::reverse(hash.begin(), hash.end());
    return hash;
}

std::vector<uint8_t> gost3411Digest(const std::vector<uint8_t>& data)
{
    auto params = std::make_unique<Gost28147Params>(icrypto::GOST28147_PARAMS_R3411_TEST);
    Gost3411 hash(*params, std::vector<uint8_t>(icrypto::GOST3411_START_VECTOR_SIZE, 0));
    params.reset();
    hash.update(data);
    return hash.dofinal(ENDIAN_1);
}
