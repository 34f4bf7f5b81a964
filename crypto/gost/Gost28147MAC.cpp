#include "crypto/gost/Gost28147MAC.h"

#include "crypto/gost/BlockWords.h"
#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/IcryptoErrors.h"
#include "crypto/IntPieces.h"
#include "base/text/SecureZero.h"

#include "modcrypto/gost28147.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace icrypto {

namespace {

int checkReady(const gost28147_mac_ctx* ctx)
{
    if (!ctx || ctx->tag != GOST28147_MAC_TAG)
        return CORE_BAD_TAG;
    return ctx->state == 1 ? CORE_OK : CORE_NOT_READY;
}

// The 16-round MAC cycle over the state block, in place.
void transform(gost28147_mac_ctx* ctx)
{
    uint32_t block[2] = {loadLe32(ctx->mac), loadLe32(ctx->mac + 4)};
    base_cycle8(block, block, ctx->schedule, 64, ctx->tables, nullptr);
    storeLe32(block[0], ctx->mac);
    storeLe32(block[1], ctx->mac + 4);
}

} // namespace

gost28147_mac_ctx* mac_alloc()
{
    auto* ctx = static_cast<gost28147_mac_ctx*>(std::calloc(1, sizeof(gost28147_mac_ctx)));
    if (ctx)
        ctx->tag = GOST28147_MAC_TAG;
    return ctx;
}

int mac_init(gost28147_mac_ctx* ctx, const gost28147_params* params, const uint8_t key[32])
{
    if (!ctx || ctx->tag != GOST28147_MAC_TAG || !params || params->tag != GOST28147_PARAMS_TAG)
        return CORE_BAD_TAG;
    if (params->state != 1)
        return CORE_NOT_READY;
    gost28147_key_schedule(key, KEY_ORDER_MAC, 16, ctx->schedule);
    std::memcpy(ctx->tables, params->tables, sizeof(ctx->tables));
    std::memset(ctx->mac, 0, sizeof(ctx->mac));
    ctx->count = 0;
    ctx->state = 1;
    return CORE_OK;
}

int mac_update(gost28147_mac_ctx* ctx, const uint8_t* data, int length)
{
    if (const int rc = checkReady(ctx))
        return rc;
    for (int i = 0; i < length; ++i) {
        ctx->mac[ctx->count++] ^= data[i];
        if (ctx->count == 8) {
            transform(ctx);
            ctx->count = 0;
        }
    }
    return CORE_OK;
}

int mac_dofinal(gost28147_mac_ctx* ctx, uint8_t out[4])
{
    if (const int rc = checkReady(ctx))
        return rc;
    if (ctx->count != 0) {
        transform(ctx);
        ctx->count = 0;
    }
    std::memcpy(out, ctx->mac, 4);
    std::memset(ctx->mac, 0, sizeof(ctx->mac));
    return CORE_OK;
}

void mac_free(gost28147_mac_ctx* ctx)
{
    if (!ctx || ctx->tag != GOST28147_MAC_TAG)
        return;
    qs::secureZero(ctx, sizeof(*ctx));
    std::free(ctx);
}

} // namespace icrypto

Gost28147MAC::Gost28147MAC(const Gost28147Params& params, const std::vector<uint8_t>& key)
    : ctx_(icrypto::mac_alloc())
{
    if (!ctx_)
        throw std::bad_alloc();
    if (key.size() < icrypto::GOST28147_KEY_SIZE || icrypto::mac_init(ctx_, params.get(), key.data()) != CORE_OK)
        fail();
}

Gost28147MAC::~Gost28147MAC()
{
    icrypto::mac_free(ctx_);
}

void Gost28147MAC::fail()
{
    icrypto::mac_free(ctx_);
    ctx_ = nullptr;
    throw icrypto::Gost28147MACError();
}

void Gost28147MAC::update(const std::vector<uint8_t>& data)
{
    if (icrypto::forEachIntPiece(data.size(), [&](size_t offset, int n) {
            return icrypto::mac_update(ctx_, data.data() + offset, n);
        }) != CORE_OK)
        fail();
}

std::vector<uint8_t> Gost28147MAC::dofinal()
{
    std::vector<uint8_t> mac(4);
    if (icrypto::mac_dofinal(ctx_, mac.data()) != CORE_OK)
        fail();
    return mac;
}
