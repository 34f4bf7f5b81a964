// The mode contexts of both GOST R 34.12-2015 ciphers share one shape: a table of their modes
// with the standard's vectors, and a runner that feeds data split at chosen points.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "modcrypto/kuznyechik.h"
#include "test_util.h"

namespace cipher_test {

using gost3412_ctx_t = struct gost3412_ctx;

using Crypt = std::function<int(gost3412_ctx_t *, const uint8_t *, uint8_t *, uint32_t)>;

struct ModeCase {
    const char *name;
    uint32_t tag;
    std::function<gost3412_ctx_t *()> alloc;
    // Initialises for the direction; returns the library's code.
    std::function<int(gost3412_ctx_t *, int decrypt, const Bytes &iv, const Bytes &key)> init;
    Crypt crypt;
    std::function<void(gost3412_ctx_t *)> release;
    Bytes iv;
    Bytes cipher;
    bool whole_blocks;
    const char *openssl_name; // nullptr: openssl has no equal mode
};

// Runs one direction over data split at the given cut points.
inline Bytes run(const ModeCase &mc, int decrypt, const Bytes &iv, const Bytes &key, const Bytes &in,
          std::vector<size_t> cuts = {})
{
    gost3412_ctx_t *ctx = mc.alloc();
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(mc.init(ctx, decrypt, iv, key), 0);
    Bytes out(in.size());
    cuts.push_back(in.size());
    size_t from = 0;
    for (size_t to : cuts) {
        if (to > from) {
            EXPECT_EQ(mc.crypt(ctx, in.data() + from, out.data() + from, static_cast<uint32_t>(to - from)), 0);
        }
        from = to;
    }
    mc.release(ctx);
    return out;
}

// The appendix example of every mode, both directions.
inline void expect_examples(const std::vector<ModeCase> &modes, const Bytes &key, const Bytes &plain)
{
    for (const auto &mc : modes) {
        SCOPED_TRACE(mc.name);
        EXPECT_EQ(to_hex(run(mc, 0, mc.iv, key, plain)), to_hex(mc.cipher));
        EXPECT_EQ(to_hex(run(mc, 1, mc.iv, key, mc.cipher)), to_hex(plain));
    }
}

// A message split over several calls gives the same result as one call, in both directions,
// and processing in place gives the same as separate buffers.
inline void expect_split_and_in_place(const std::vector<ModeCase> &modes, const Bytes &key, size_t block)
{
    const Bytes data = random_bytes(block * 9 + 3, 7);
    for (const auto &mc : modes) {
        SCOPED_TRACE(mc.name);
        Bytes in = mc.whole_blocks ? Bytes(data.begin(), data.begin() + block * 9) : data;
        std::vector<size_t> cuts = mc.whole_blocks ? std::vector<size_t>{block, 4 * block, 6 * block}
                                                   : std::vector<size_t>{1, 7, block + 4, 2 * block + 1, 5 * block};
        const Bytes whole = run(mc, 0, mc.iv, key, in);
        EXPECT_EQ(run(mc, 0, mc.iv, key, in, cuts), whole);
        EXPECT_EQ(run(mc, 1, mc.iv, key, whole, cuts), in);
        for (int decrypt = 0; decrypt < 2; decrypt++) {
            gost3412_ctx_t *ctx = mc.alloc();
            ASSERT_EQ(mc.init(ctx, decrypt, mc.iv, key), 0);
            Bytes buf = in;
            ASSERT_EQ(mc.crypt(ctx, buf.data(), buf.data(), static_cast<uint32_t>(buf.size())), 0);
            mc.release(ctx);
            EXPECT_EQ(buf, run(mc, decrypt, mc.iv, key, in));
        }
    }
}

// Each mode computed from one-block calls of an ECB context (the cipher's single-block path), for
// comparing the modes' batched multi-block paths against.
class SingleBlockModes {
public:
    SingleBlockModes(const ModeCase &ecb, const Bytes &key, size_t block) : ecb_(ecb), key_(key), n_(block) {}

    Bytes crypt(const std::string &mode, int decrypt, const Bytes &iv, const Bytes &in) const
    {
        if (mode == "ECB")
            return each_block(in, [&](const Bytes &b) { return cipher(decrypt, b); });
        if (mode == "CTR") {
            Bytes counter = iv;
            counter.resize(n_, 0);
            return keystream(in, [&]() {
                Bytes g = cipher(0, counter);
                for (size_t i = n_; i-- > 0 && ++counter[i] == 0;) {
                }
                return g;
            });
        }
        Bytes reg = iv;
        auto shift_in = [&](const Bytes &b) {
            reg.erase(reg.begin(), reg.begin() + static_cast<long>(n_));
            reg.insert(reg.end(), b.begin(), b.end());
        };
        auto head = [&]() { return Bytes(reg.begin(), reg.begin() + static_cast<long>(n_)); };
        if (mode == "OFB")
            return keystream(in, [&]() {
                Bytes y = cipher(0, head());
                shift_in(y);
                return y;
            });
        if (mode == "CBC")
            return each_block(in, [&](const Bytes &b) {
                Bytes r = decrypt ? xor_of(cipher(1, b), head()) : cipher(0, xor_of(b, head()));
                shift_in(decrypt ? b : r);
                return r;
            });
        // CFB with whole-block segments; a short last segment needs no register update.
        return each_block(in, [&](const Bytes &b) {
            Bytes r = xor_of(b, cipher(0, head()));
            if (b.size() == n_)
                shift_in(decrypt ? b : r);
            return r;
        });
    }

private:
    Bytes cipher(int decrypt, const Bytes &block) const { return run(ecb_, decrypt, {}, key_, block); }

    static Bytes xor_of(const Bytes &a, const Bytes &b)
    {
        Bytes r(a.size());
        for (size_t i = 0; i < a.size(); i++)
            r[i] = a[i] ^ b[i];
        return r;
    }

    template <typename F> Bytes each_block(const Bytes &in, F f) const
    {
        Bytes out;
        for (size_t off = 0; off < in.size(); off += n_) {
            Bytes r = f(Bytes(in.begin() + static_cast<long>(off),
                              in.begin() + static_cast<long>(std::min(in.size(), off + n_))));
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    }

    template <typename G> Bytes keystream(const Bytes &in, G next) const
    {
        return each_block(in, [&](const Bytes &b) { return xor_of(b, next()); });
    }

    const ModeCase &ecb_;
    Bytes key_;
    size_t n_;
};

// Long messages go through the modes' multi-block paths: at lengths around the batch and group
// sizes, and past several of counter mode's keystream buffers (256 blocks and more, so that the
// counter also carries from its last byte into the one before), with a partial last block for the
// stream modes, in one call, in place and split mid-block, they give what the single-block path
// gives. Registers of one, two and one and a
// half blocks where the mode allows them.
inline void expect_batches_match_single_blocks(const std::vector<ModeCase> &modes, const Bytes &key, size_t n)
{
    const ModeCase *ecb = nullptr;
    for (const auto &mc : modes)
        if (std::string(mc.name) == "ECB")
            ecb = &mc;
    ASSERT_NE(ecb, nullptr);
    const SingleBlockModes single(*ecb, key, n);
    for (const auto &mc : modes) {
        const std::string name = mc.name;
        std::vector<size_t> registers = {n, 2 * n};
        if (name == "CFB")
            registers.push_back(n + n / 2);
        if (name == "ECB" || name == "CTR")
            registers = {name == "ECB" ? 0 : n / 2};
        std::vector<size_t> tails = {0};
        if (!mc.whole_blocks)
            tails = {0, 1, n - 1};
        for (size_t m : registers) {
            const Bytes iv = random_bytes(m, static_cast<uint32_t>(m) + 11);
            for (size_t blocks : {1, 15, 16, 17, 63, 64, 65, 255, 256, 257, 520}) {
                for (size_t tail : tails) {
                    SCOPED_TRACE(name + " register " + std::to_string(m) + " blocks " + std::to_string(blocks) +
                                 " tail " + std::to_string(tail));
                    const Bytes plain = random_bytes(blocks * n + tail, static_cast<uint32_t>(blocks + tail));
                    const Bytes cipher = single.crypt(name, 0, iv, plain);
                    EXPECT_EQ(run(mc, 0, iv, key, plain), cipher);
                    EXPECT_EQ(single.crypt(name, 1, iv, cipher), plain);
                    EXPECT_EQ(run(mc, 1, iv, key, cipher), plain);
                    const size_t cut = mc.whole_blocks ? n : 3;
                    if (cipher.size() > cut) {
                        EXPECT_EQ(run(mc, 1, iv, key, cipher, {cut}), plain);
                    }
                    gost3412_ctx_t *ctx = mc.alloc();
                    ASSERT_EQ(mc.init(ctx, 1, iv, key), 0);
                    Bytes buf = cipher;
                    ASSERT_EQ(mc.crypt(ctx, buf.data(), buf.data(), static_cast<uint32_t>(buf.size())), 0);
                    mc.release(ctx);
                    EXPECT_EQ(buf, plain);
                }
            }
        }
    }
}

} // namespace cipher_test
