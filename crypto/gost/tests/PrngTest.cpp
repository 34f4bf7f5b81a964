#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/Gost28147CTR.h"
#include "crypto/gost/IcryptoErrors.h"
#include "crypto/gost/Prng.h"
#include "crypto/testing/OpensslTool.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <stdexcept>

using namespace icrypto;
using cryptotest::Bytes;
using cryptotest::toHex;

namespace {

using PrngHandle = std::unique_ptr<prng_ctx, void (*)(prng_ctx*)>;

PrngHandle seeded(const Bytes& seed)
{
    PrngHandle prng(prng_alloc(), prng_free);
    if (!prng || prng_init(prng.get(), seed.data()) != CORE_OK)
        throw std::runtime_error("seeding failed");
    return prng;
}

Bytes draw(prng_ctx* prng, int count)
{
    Bytes out(static_cast<size_t>(count));
    if (prng_next_bytes(prng, out.data(), count) != CORE_OK)
        throw std::runtime_error("draw failed");
    return out;
}

// A 256-bit block made of runs of equal bits, alternating from firstBit; bit j is bit j % 8 of
// byte j / 8.
Bytes fromRuns(int firstBit, const std::vector<int>& runs)
{
    Bytes block(32);
    int j = 0;
    for (size_t r = 0; r < runs.size(); ++r)
        for (int k = 0; k < runs[r]; ++k, ++j)
            if (int(r % 2) != firstBit)
                block[size_t(j / 8)] |= uint8_t(1u << (j % 8));
    if (j != 256)
        throw std::logic_error("runs do not fill 256 bits");
    return block;
}

// total spread as evenly as possible over count runs.
std::vector<int> spread(int total, int count)
{
    std::vector<int> runs(size_t(count), total / count);
    for (int i = 0; i < total % count; ++i)
        ++runs[size_t(i)];
    return runs;
}

// A block with the given number of ones and of bit changes, its runs as even as possible.
Bytes blockWith(int ones, int changes)
{
    const int runCount = changes + 1;
    const auto oneRuns = spread(ones, (runCount + 1) / 2);
    const auto zeroRuns = spread(256 - ones, runCount / 2);
    std::vector<int> runs;
    for (int r = 0; r < runCount; ++r)
        runs.push_back(r % 2 == 0 ? oneRuns[size_t(r / 2)] : zeroRuns[size_t(r / 2)]);
    const Bytes block = fromRuns(1, runs);
    int countedOnes = 0, countedChanges = 0;
    for (int j = 0; j < 256; ++j) {
        const int bit = block[size_t(j / 8)] >> (j % 8) & 1;
        countedOnes += bit;
        if (j < 255 && bit != (block[size_t((j + 1) / 8)] >> ((j + 1) % 8) & 1))
            ++countedChanges;
    }
    if (countedOnes != ones || countedChanges != changes)
        throw std::logic_error("block construction");
    return block;
}

TEST(PrngBlockTest, Thresholds)
{
    struct Case {
        const char* what;
        Bytes block;
        bool passes;
    };
    // 128 ones and 128 zeros in 120 runs, one of them `longest` bits of `bit`: either the first
    // run (a bit of the other value follows, so it is measured) or the last (it reaches bit 255).
    const auto withLongRun = [](int longest, int bit, bool atEnd) {
        auto longSide = spread(128 - longest, 59);
        longSide.insert(atEnd ? longSide.end() : longSide.begin(), longest);
        const auto otherSide = spread(128, 60);
        std::vector<int> runs;
        for (size_t i = 0; i < 60; ++i) {
            runs.push_back(atEnd ? otherSide[i] : longSide[i]);
            runs.push_back(atEnd ? longSide[i] : otherSide[i]);
        }
        return fromRuns(atEnd ? 1 - bit : bit, runs);
    };
    const Case cases[] = {
        {"101 ones, 101 changes", blockWith(101, 101), true},
        {"100 ones", blockWith(100, 101), false},
        {"155 ones", blockWith(155, 101), true},
        {"156 ones", blockWith(156, 101), false},
        {"100 changes", blockWith(128, 100), false},
        {"154 changes", blockWith(128, 154), true},
        {"155 changes", blockWith(128, 155), false},
        {"alternating bits (0x55)", Bytes(32, 0x55), false},
        {"all zero", Bytes(32, 0x00), false},
        {"run of 24 zeros", withLongRun(24, 0, false), true},
        {"run of 25 zeros followed by a one", withLongRun(25, 0, false), false},
        {"run of 25 zeros ending at bit 255", withLongRun(25, 0, true), true},
        {"run of 25 ones followed by a zero", withLongRun(25, 1, false), false},
        {"run of 25 ones ending at bit 255", withLongRun(25, 1, true), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prng_block_test(c.block.data()), c.passes) << c.what << ": " << toHex(c.block);
}

TEST(PrngTest, OutputIsTheTestedGammaOfTheKeyDerivedFromTheSeed)
{
    // Independent reconstruction through the counter-mode class: the seed keys a counter whose first
    // 40 bytes of gamma are the generator's key and synchronisation vector; output blocks are that
    // key's gamma, 32 bytes at a time, those failing the block test dropped.
    const Bytes seed = cryptotest::pseudoRandomBytes(40, 5);
    const Gost28147Params params(GOST28147_PARAMS_CRYPTOPRO_A);
    Gost28147CTR first(params, Bytes(seed.begin() + 32, seed.end()), Bytes(seed.begin(), seed.begin() + 32));
    const Bytes derived = first.crypt(Bytes(40));
    Gost28147CTR stream(params, Bytes(derived.begin() + 32, derived.end()), Bytes(derived.begin(), derived.begin() + 32));
    Bytes expected;
    while (expected.size() < 32 * 40) {
        const Bytes block = stream.crypt(Bytes(32));
        if (prng_block_test(block.data()))
            expected.insert(expected.end(), block.begin(), block.end());
    }
    auto prng = seeded(seed);
    EXPECT_EQ(toHex(draw(prng.get(), int(expected.size()))), toHex(expected));
}

TEST(PrngTest, SameSeedSameStreamWhateverTheDrawSizes)
{
    const Bytes seed = cryptotest::pseudoRandomBytes(40, 6);
    auto a = seeded(seed);
    auto b = seeded(seed);
    const Bytes whole = draw(a.get(), 500);
    Bytes pieces;
    for (int size : {1, 31, 32, 33, 0, 64, 339}) {
        const Bytes part = draw(b.get(), size);
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    EXPECT_EQ(toHex(pieces), toHex(whole));
    EXPECT_NE(toHex(draw(seeded(cryptotest::pseudoRandomBytes(40, 7)).get(), 32)), toHex(Bytes(whole.begin(), whole.begin() + 32)));
}

TEST(PrngTest, UpdateSeedMixesTheSeedIn)
{
    const Bytes seed = cryptotest::pseudoRandomBytes(40, 8);
    const Bytes extra = cryptotest::pseudoRandomBytes(40, 9);
    auto plain = seeded(seed);
    auto mixed = seeded(seed);
    auto twin = seeded(seed);
    auto other = seeded(seed);
    ASSERT_EQ(prng_update_seed(mixed.get(), extra.data(), int(extra.size())), CORE_OK);
    ASSERT_EQ(prng_update_seed(twin.get(), extra.data(), int(extra.size())), CORE_OK);
    Bytes different = extra;
    different[39] ^= 1;
    ASSERT_EQ(prng_update_seed(other.get(), different.data(), int(different.size())), CORE_OK);

    const Bytes fromMixed = draw(mixed.get(), 64);
    EXPECT_NE(toHex(fromMixed), toHex(draw(plain.get(), 64))) << "the update changed nothing";
    EXPECT_EQ(toHex(fromMixed), toHex(draw(twin.get(), 64))) << "the update is deterministic";
    EXPECT_NE(toHex(fromMixed), toHex(draw(other.get(), 64))) << "every seed byte counts";
}

TEST(PrngTest, RefusedSeedLeavesTheGeneratorAsItWas)
{
    // About one seed in a few hundred derives a key that fails the block test.
    Bytes refused;
    for (uint32_t i = 0; refused.empty() && i < 20000; ++i) {
        const Bytes seed = cryptotest::pseudoRandomBytes(40, 1000 + i);
        PrngHandle probe(prng_alloc(), prng_free);
        const int rc = prng_init(probe.get(), seed.data());
        if (rc == CORE_GENERATOR_FAILURE) {
            EXPECT_EQ(probe->state, 0u) << "a fresh generator stays unusable";
            refused = seed;
        } else {
            ASSERT_EQ(rc, CORE_OK);
        }
    }
    ASSERT_FALSE(refused.empty());

    const Bytes seed = cryptotest::pseudoRandomBytes(40, 10);
    auto used = seeded(seed);
    auto reference = seeded(seed);
    draw(used.get(), 10);
    draw(reference.get(), 10);
    EXPECT_EQ(prng_init(used.get(), refused.data()), CORE_GENERATOR_FAILURE);
    EXPECT_EQ(used->state, 1u);
    EXPECT_EQ(toHex(draw(used.get(), 100)), toHex(draw(reference.get(), 100)));
}

TEST(PrngTest, ProceduralCodes)
{
    const Bytes seed = cryptotest::pseudoRandomBytes(40, 11);
    PrngHandle prng(prng_alloc(), prng_free);
    uint8_t out[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(prng_next_bytes(prng.get(), out, 8), CORE_NOT_READY);
    EXPECT_EQ(prng_update_seed(prng.get(), seed.data(), 40), CORE_NOT_READY);
    ASSERT_EQ(prng_init(prng.get(), seed.data()), CORE_OK);
    EXPECT_EQ(prng_next_bytes(prng.get(), out, 8), CORE_OK);

    prng->state = 0; // as after five failing blocks in a row
    std::fill(out, out + 8, 0xAA);
    EXPECT_EQ(prng_next_bytes(prng.get(), out, 8), CORE_NOT_READY);
    EXPECT_EQ(toHex(Bytes(out, out + 8)), "AAAAAAAAAAAAAAAA") << "nothing written";
    ASSERT_EQ(prng_init(prng.get(), seed.data()), CORE_OK) << "seeding makes it usable again";
    EXPECT_EQ(prng_next_bytes(prng.get(), out, 8), CORE_OK);

    auto* alien = reinterpret_cast<prng_ctx*>(prng->ctr); // carries the counter-mode tag
    EXPECT_EQ(prng_init(alien, seed.data()), CORE_BAD_TAG);
    EXPECT_EQ(prng_next_bytes(alien, out, 8), CORE_BAD_TAG);
    EXPECT_EQ(prng_update_seed(alien, seed.data(), 40), CORE_BAD_TAG);
    prng_free(alien); // ignored: not a generator
}

TEST(PrngTest, HandedOutBytesAreWipedFromTheBlock)
{
    auto prng = seeded(cryptotest::pseudoRandomBytes(40, 12));
    draw(prng.get(), 5);
    EXPECT_EQ(toHex(Bytes(prng->block, prng->block + 5)), "0000000000");
    EXPECT_EQ(prng->position, 5);
}

TEST(PrngTest, SeededFromTheSystem)
{
    Prng a;
    Prng b;
    EXPECT_TRUE(a.nextBytes(0).empty());
    const Bytes x = a.nextBytes(64);
    EXPECT_EQ(x.size(), 64u);
    EXPECT_NE(x, b.nextBytes(64));
    EXPECT_THROW(a.nextBytes(-1), std::length_error);
    a.get()->state = 0;
    EXPECT_THROW(a.nextBytes(1), icrypto::PrngError);
}

} // namespace
