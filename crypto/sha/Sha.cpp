#include "crypto/sha/Sha.h"

#include "crypto/IntPieces.h"

#include "base/text/SecureZero.h"

#include "modcrypto/sha.h"

#include <new>
#include <stdexcept>

namespace {

static_assert(sizeof(sha_1_ctx) <= 104 && alignof(sha_1_ctx) <= 8);
static_assert(sizeof(sha_256_ctx) <= 120 && alignof(sha_256_ctx) <= 8);
static_assert(sizeof(sha_512_ctx) <= 216 && alignof(sha_512_ctx) <= 8);

template <class Ctx>
Ctx* context(unsigned char* state)
{
    return reinterpret_cast<Ctx*>(state);
}

// A fresh context: its tag set, not started.
template <class Ctx>
void prepare(unsigned char* state, uint32_t tag)
{
    Ctx* ctx = new (state) Ctx{};
    ctx->tag = tag;
}

void check(int rc)
{
    // The shared code refuses only a context that was never started.
    if (rc != CR_OK)
        throw std::logic_error("SHA engine used before init");
}

template <class Ctx, class Update>
void feed(Ctx* ctx, const std::vector<uint8_t>& data, Update update)
{
    check(icrypto::forEachIntPiece(data.size(), [&](size_t offset, int n) {
        return update(ctx, data.data() + offset, int32_t(n));
    }));
}

template <class Ctx, class Final>
std::vector<uint8_t> finish(Ctx* ctx, size_t size, Final final)
{
    std::vector<uint8_t> out(size);
    check(final(ctx, out.data()));
    return out;
}

} // namespace

const char* UnsupportedShaAlgorithm::what() const noexcept
{
    return "Unsupported SHA algorithm";
}

std::vector<uint8_t> ShaEngine::digest(const std::vector<uint8_t>& data)
{
    init();
    update(data);
    return doFinal();
}

Sha1::Sha1()
{
    prepare<sha_1_ctx>(state_, SHA1_TAG);
}
Sha1::~Sha1()
{
    qs::secureZero(state_, sizeof(state_));
}
void Sha1::init()
{
    check(sha_1_init(context<sha_1_ctx>(state_)));
}
void Sha1::update(const std::vector<uint8_t>& data)
{
    feed(context<sha_1_ctx>(state_), data, sha_1_update);
}
std::vector<uint8_t> Sha1::doFinal()
{
    // The shared finish leaves the context started again, ready for the next message.
    return finish(context<sha_1_ctx>(state_), 20, sha_1_dofinal);
}

Sha256::Sha256()
{
    prepare<sha_256_ctx>(state_, SHA256_TAG);
}
Sha256::~Sha256()
{
    qs::secureZero(state_, sizeof(state_));
}
void Sha256::init()
{
    auto* ctx = context<sha_256_ctx>(state_);
    ctx->tag = SHA256_TAG;
    check(sha_256_init(ctx));
}
void Sha256::update(const std::vector<uint8_t>& data)
{
    // SHA-224 shares this context and the update; the tag tells which entry point owns it.
    auto* ctx = context<sha_256_ctx>(state_);
    feed(ctx, data, ctx->tag == SHA224_TAG ? sha_224_update : sha_256_update);
}
std::vector<uint8_t> Sha256::doFinal()
{
    return finish(context<sha_256_ctx>(state_), 32, sha_256_dofinal);
}

void Sha224::init()
{
    auto* ctx = context<sha_224_ctx>(state_);
    ctx->tag = SHA224_TAG;
    check(sha_224_init(ctx));
}
std::vector<uint8_t> Sha224::doFinal()
{
    return finish(context<sha_224_ctx>(state_), 28, sha_224_dofinal);
}

Sha512::Sha512()
{
    prepare<sha_512_ctx>(state_, SHA512_TAG);
}
Sha512::~Sha512()
{
    qs::secureZero(state_, sizeof(state_));
}
void Sha512::init()
{
    auto* ctx = context<sha_512_ctx>(state_);
    ctx->tag = SHA512_TAG;
    check(sha_512_init(ctx));
}
void Sha512::update(const std::vector<uint8_t>& data)
{
    auto* ctx = context<sha_512_ctx>(state_);
    feed(ctx, data, ctx->tag == SHA384_TAG ? sha_384_update : sha_512_update);
}
std::vector<uint8_t> Sha512::doFinal()
{
    return finish(context<sha_512_ctx>(state_), 64, sha_512_dofinal);
}

void Sha384::init()
{
    auto* ctx = context<sha_384_ctx>(state_);
    ctx->tag = SHA384_TAG;
    check(sha_384_init(ctx));
}
std::vector<uint8_t> Sha384::doFinal()
{
    return finish(context<sha_384_ctx>(state_), 48, sha_384_dofinal);
}

std::shared_ptr<ShaEngine> getShaEngine(std::string_view name)
{
    if (name == SHA1_OID)
        return std::make_shared<Sha1>();
    if (name == SHA256_OID)
        return std::make_shared<Sha256>();
    if (name == SHA224_OID)
        return std::make_shared<Sha224>();
    if (name == SHA512_OID)
        return std::make_shared<Sha512>();
    if (name == SHA384_OID)
        return std::make_shared<Sha384>();
    throw UnsupportedShaAlgorithm();
}

std::vector<uint8_t> sha1(const std::vector<uint8_t>& data)
{
    return Sha1().digest(data);
}
std::vector<uint8_t> sha224(const std::vector<uint8_t>& data)
{
    return Sha224().digest(data);
}
std::vector<uint8_t> sha256(const std::vector<uint8_t>& data)
{
    return Sha256().digest(data);
}
std::vector<uint8_t> sha384(const std::vector<uint8_t>& data)
{
    return Sha384().digest(data);
}
std::vector<uint8_t> sha512(const std::vector<uint8_t>& data)
{
    return Sha512().digest(data);
}
