// The deterministic random generator: seeding rules, the stream as hashes of the counter, the
// block test and the registered object.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modcrypto/rng.h"
#include "modcrypto/streebog.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes seed_of(size_t n)
{
    Bytes s(n);
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<uint8_t>(0x40 + 7 * i);
    return s;
}

struct Prng {
    prng_state *st = prng_alloc();
    ~Prng() { prng_free(st); }
};

Bytes draw(prng_state *st, std::vector<int32_t> sizes)
{
    Bytes out;
    for (int32_t n : sizes) {
        Bytes part(n);
        EXPECT_EQ(prng_next_bytes(st, part.data(), n), 0);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(Prng, SeedLengths)
{
    Prng g;
    const Bytes seed = seed_of(49);
    EXPECT_EQ(prng_init(g.st, seed.data(), 31), CR_ERR_PARAM);
    EXPECT_EQ(prng_init(g.st, seed.data(), 49), CR_ERR_PARAM);
    uint8_t b[4];
    EXPECT_EQ(prng_next_bytes(g.st, b, 4), CR_ERR_BAD_OBJECT); // the failed init left it unseeded
    EXPECT_EQ(prng_init(g.st, seed.data(), 32), 0);
    EXPECT_EQ(prng_init(g.st, seed.data(), 48), 0);
    EXPECT_EQ(prng_next_bytes(g.st, b, 0), 0);
    EXPECT_EQ(prng_next_bytes(g.st, b, -3), 0);
}

TEST(Prng, StreamIsHashOfTheIncrementedCounter)
{
    // Every block that comes out is GOST R 34.11-2012-256 of the 64-byte counter (seed in the
    // low bytes, incremented once per block made) and passes the block test.
    const Bytes seed = seed_of(40);
    Prng g;
    ASSERT_EQ(prng_init(g.st, seed.data(), 40), 0);
    const Bytes stream = draw(g.st, {32 * 6});
    uint8_t counter[64] = {0};
    memcpy(counter, seed.data(), seed.size());
    gost3411_2012_ctx *h = gost3411_2012_alloc();
    size_t matched = 0;
    for (int made = 0; made < 60 && matched < 6; made++) {
        for (int i = 0; i < 64 && ++counter[i] == 0; i++) {
        }
        uint8_t block[32];
        ASSERT_EQ(gost3411_2012_init(h, 0), 0);
        ASSERT_EQ(gost3411_2012_update(h, counter, 64), 0);
        ASSERT_EQ(gost3411_2012_dofinal(h, block), 0);
        if (!prng_block_passes(block))
            continue; // discarded by the generator as well
        EXPECT_EQ(memcmp(block, stream.data() + 32 * matched, 32), 0) << matched;
        matched++;
    }
    gost3411_2012_free(h);
    EXPECT_EQ(matched, 6u);
}

TEST(Prng, SplitDrawsAndReseeding)
{
    const Bytes seed = seed_of(33);
    Prng a, b;
    ASSERT_EQ(prng_init(a.st, seed.data(), 33), 0);
    ASSERT_EQ(prng_init(b.st, seed.data(), 33), 0);
    EXPECT_EQ(draw(a.st, {10, 22, 5, 64}), draw(b.st, {32, 69}));
    ASSERT_EQ(prng_init(a.st, seed.data(), 33), 0); // reseeding restarts the stream
    Prng c;
    ASSERT_EQ(prng_init(c.st, seed.data(), 33), 0);
    EXPECT_EQ(draw(a.st, {50}), draw(c.st, {50}));
}

TEST(Prng, BlockTest)
{
    Bytes alternating(32, 0x55); // 128 ones, 255 changes: too many changes
    EXPECT_FALSE(prng_block_passes(alternating.data()));
    Bytes zeros(32, 0);
    EXPECT_FALSE(prng_block_passes(zeros.data()));
    // Nibble pattern 0x0f/0xf0 mixtures: runs of 4 and 8, 128 ones, about 64 changes: too few.
    Bytes nibbles(32, 0x0f);
    EXPECT_FALSE(prng_block_passes(nibbles.data()));
    // A block with 128 ones, 128 changes and short runs passes: pairs of equal bits, 0x33.
    Bytes pairs(32, 0x33);
    EXPECT_TRUE(prng_block_passes(pairs.data()));
    // The same block with a run of 25 ones in the middle fails; a run of 24 passes.
    for (int run : {24, 25}) {
        Bytes b = pairs;
        for (int i = 100; i < 100 + run; i++)
            b[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        // keep the run bounded by zeros
        b[99 / 8] &= static_cast<uint8_t>(~(1u << (99 % 8)));
        b[(100 + run) / 8] &= static_cast<uint8_t>(~(1u << ((100 + run) % 8)));
        EXPECT_EQ(prng_block_passes(b.data()), run == 24) << run;
    }
}

TEST(Csprng, RegisteredObject)
{
    const Bytes seed = seed_of(32);
    EXPECT_EQ(csprng_alloc(seed.data(), 20), nullptr);
    cr_handle_t *h = csprng_alloc(seed.data(), 32);
    ASSERT_NE(h, nullptr);
    Prng g;
    ASSERT_EQ(prng_init(g.st, seed.data(), 32), 0);
    Bytes out(45);
    ASSERT_EQ(csprng_next_bytes(h, out.data(), 45), 0);
    EXPECT_EQ(out, draw(g.st, {45}));
    EXPECT_EQ(csprng_next_bytes(nullptr, out.data(), 4), CR_ERR_BAD_OBJECT);
    csprng_free(h);
}

} // namespace
