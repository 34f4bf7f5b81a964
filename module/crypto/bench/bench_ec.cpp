// GOST R 34.10 verification and public-key derivation per second (256-bit curves by parameter
// number 19..23, 512-bit curves 25, 26, 31). The GOST engine has no `openssl speed` entry for
// signatures; compare with a loop of EVP_PKEY_verify over an engine key (see the module notes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "modcrypto/gost3410.h"
#include "modcrypto/verify.h"

namespace {

struct Curve {
    int param;
    const uword_t *p, *q;
    int n;
    const void *record;
};

Curve curveOf(int param)
{
    if (param >= 18 && param <= 23) {
        static const gost3410ec_int_params_t *sets[] = {&GOST3410EC_DEFAULT_PARAMS_1, &GOST3410EC_DEFAULT_PARAMS_2,
                                                        &GOST3410EC_DEFAULT_PARAMS_3, &GOST3410EC_DEFAULT_PARAMS_4,
                                                        &GOST3410EC_DEFAULT_PARAMS_5, &GOST3410EC_DEFAULT_PARAMS_6};
        const auto *r = sets[param - 18];
        return {param, r->p, r->q, GOST3410EC_WORDS, r};
    }
    static const gost3410ec_2012_params *sets[] = {
        &GOST3410EC_2012_DEFAULT_PARAMS_1, &GOST3410EC_2012_DEFAULT_PARAMS_2, &GOST3410EC_2012_DEFAULT_PARAMS_3,
        &GOST3410EC_2012_DEFAULT_PARAMS_4, &GOST3410EC_2012_DEFAULT_PARAMS_5, &GOST3410EC_2012_DEFAULT_PARAMS_6,
        &GOST3410EC_2012_DEFAULT_PARAMS_7, &GOST3410EC_2012_DEFAULT_PARAMS_8};
    const auto *r = sets[param - 24];
    return {param, r->p, r->q, GOST3410EC_2012_WORDS, r};
}

int publicKey(const Curve &c, const uint8_t *d, uint8_t *x, uint8_t *y)
{
    if (c.n == GOST3410EC_WORDS)
        return gost3410ec_get_public_by_private((const gost3410ec_int_params_t *)c.record, d, x, y);
    return gost3410ec_2012_get_public_by_private((const gost3410ec_2012_params *)c.record, d, x, y);
}

// A signature (r || s) of hash e with private key d: r = x(kG) mod q, s = (r d + k e) mod q.
struct Signed {
    std::vector<uint8_t> d, X, Y, hash, sig;
};

Signed makeSignature(const Curve &c)
{
    const int bytes = c.n * (int)sizeof(uword_t), n = c.n;
    Signed s;
    s.d.assign(bytes, 0x3C);
    s.d[0] = 0x01;
    s.hash.assign(bytes, 0xA7);
    std::vector<uint8_t> k(bytes, 0x59), kx(bytes), ky(bytes);
    k[0] = 0x02;
    s.X.resize(bytes);
    s.Y.resize(bytes);
    publicKey(c, s.d.data(), s.X.data(), s.Y.data());
    publicKey(c, k.data(), kx.data(), ky.data());
    auto order = std::make_unique<gfp_ctx_t>();
    gfp_init(order.get(), c.q, n, 0);
    std::vector<uword_t> wide(2 * n, 0), r(n), dw(n), kw(n), e(n), t(n), sw(n);
    int_from_bytes(kx.data(), bytes, wide.data() + n, n);
    int_divide(wide.data(), c.q, n, nullptr, r.data());
    std::fill(wide.begin(), wide.end(), 0);
    int_from_bytes(s.hash.data(), bytes, wide.data() + n, n);
    int_divide(wide.data(), c.q, n, nullptr, e.data());
    int_from_bytes(s.d.data(), bytes, dw.data(), n);
    int_from_bytes(k.data(), bytes, kw.data(), n);
    gfp_multiply(order.get(), r.data(), dw.data(), sw.data());
    gfp_multiply(order.get(), kw.data(), e.data(), t.data());
    gfp_add(order.get(), sw.data(), t.data(), sw.data());
    s.sig.resize(2 * bytes);
    int_to_bytes(r.data(), n, s.sig.data(), bytes);
    int_to_bytes(sw.data(), n, s.sig.data() + bytes, bytes);
    return s;
}

// Verification with the key set up once and the generator's comb, as a verifier held open for
// many signatures of one key.
void BM_Gost3410_Verify(benchmark::State &state)
{
    Curve c = curveOf((int)state.range(0));
    Signed s = makeSignature(c);
    int rc = 0;
    if (c.n == GOST3410EC_WORDS) {
        const auto *params = (const gost3410ec_int_params_t *)c.record;
        gost3410ec_ctx *ctx = gost3410ec_alloc();
        gost3410ec_opt_data *opt = nullptr;
        gost3410ec_params_opt_data_create(&opt, params, 7);
        gost3410ec_init_verify(ctx, params, s.X.data(), s.Y.data());
        for (auto _ : state)
            rc |= gost3410ec_opt_verify(ctx, opt, nullptr, s.hash.data(), s.sig.data());
        gost3410ec_opt_data_destroy(opt);
        gost3410ec_free(ctx);
    } else {
        const auto *params = (const gost3410ec_2012_params *)c.record;
        gost3410ec_2012_ctx *ctx = gost3410ec_2012_alloc();
        gost3410ec_2012_opt_data *opt = nullptr;
        gost3410ec_2012_params_opt_data_create(&opt, params, 7);
        gost3410ec_2012_init_verify(ctx, params, s.X.data(), s.Y.data());
        for (auto _ : state)
            rc |= gost3410ec_2012_opt_verify(ctx, opt, nullptr, s.hash.data(), s.sig.data());
        gost3410ec_2012_opt_data_destroy(opt);
        gost3410ec_2012_free(ctx);
    }
    if (rc)
        state.SkipWithError("signature did not verify");
    state.SetItemsProcessed((int64_t)state.iterations());
}

// Verification through the verification object: a verifier is built for the key on every call.
void BM_Gost3410_VerifyObject(benchmark::State &state)
{
    Curve c = curveOf((int)state.range(0));
    Signed s = makeSignature(c);
    cr_handle_t *h = eds_alloc();
    const int bytes = (int)s.X.size();
    eds_init(h, c.n == GOST3410EC_WORDS ? CR_ALG_GOST3410_256 : CR_ALG_GOST3410_512, c.param);
    int rc = 0;
    for (auto _ : state)
        rc |= eds_verify(h, s.X.data(), s.Y.data(), bytes, bytes, s.hash.data(), bytes, s.sig.data(), 2 * bytes);
    eds_free(h);
    if (rc)
        state.SkipWithError("signature did not verify");
    state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_Gost3410_PublicKey(benchmark::State &state)
{
    Curve c = curveOf((int)state.range(0));
    const int bytes = c.n * (int)sizeof(uword_t);
    std::vector<uint8_t> d(bytes, 0x6B), x(bytes), y(bytes);
    d[0] = 0x01;
    for (auto _ : state) {
        publicKey(c, d.data(), x.data(), y.data());
        d[bytes - 1]++;
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

} // namespace

BENCHMARK(BM_Gost3410_Verify)->Arg(19)->Arg(20)->Arg(21)->Arg(23)->Arg(25)->Arg(26)->Arg(31);
BENCHMARK(BM_Gost3410_VerifyObject)->Arg(19)->Arg(23)->Arg(25);
BENCHMARK(BM_Gost3410_PublicKey)->Arg(19)->Arg(23)->Arg(25)->Arg(31);
