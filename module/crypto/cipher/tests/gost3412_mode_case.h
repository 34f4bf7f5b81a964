// The mode contexts of both GOST R 34.12-2015 ciphers share one shape: a table of their modes
// with the standard's vectors, and a runner that feeds data split at chosen points.
#pragma once

#include <gtest/gtest.h>

#include <functional>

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

} // namespace cipher_test
