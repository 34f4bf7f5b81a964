#include "base/text/ParallelHex.h"
#include "base/text/Hex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace
{

Bytes randomBytes(std::size_t size)
{
    Bytes bytes(size);
    std::mt19937_64 generator(12345);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(generator());
    return bytes;
}

TEST(ParallelHex, EqualsSequentialOnALargeInput)
{
    const Bytes bytes = randomBytes(30000001);
    const std::string text = parallel::bytes_to_hex(bytes);
    ASSERT_EQ(text, conv::bytes_to_hex(bytes));
    EXPECT_EQ(parallel::hex_to_bytes(text), bytes);
}

TEST(ParallelHex, EqualsSequentialOnSmallInputs)
{
    for (std::size_t size : {0, 1, 2, 3, 17, 1000}) {
        const Bytes bytes = randomBytes(size);
        const std::string text = conv::bytes_to_hex(bytes);
        EXPECT_EQ(parallel::bytes_to_hex(bytes), text);
        EXPECT_EQ(parallel::hex_to_bytes(text), bytes);
    }
    EXPECT_THROW(parallel::hex_to_bytes("ABC"), std::invalid_argument);
}

TEST(ParallelHex, BadCharacterFailsWhicheverBlockHoldsIt)
{
    std::string text = conv::bytes_to_hex(randomBytes(20971522 / 2));
    for (std::size_t pos : {std::size_t{0}, std::size_t{6990505}, std::size_t{6990506}, std::size_t{13981013},
                            text.size() - 1}) {
        const char saved = text[pos];
        text[pos] = 'g';
        EXPECT_THROW(parallel::hex_to_bytes(text), std::invalid_argument) << pos;
        text[pos] = saved;
    }
}

TEST(ParallelHex, WorkerCountAndBlockSize)
{
    constexpr std::size_t MiB = 1048576;
    EXPECT_EQ(parallel::availableThreadsNum(0, 10), 0u);
    EXPECT_EQ(parallel::availableThreadsNum(1, 10 * MiB, 8), 1u);
    EXPECT_EQ(parallel::availableThreadsNum(1, 1, 8), 1u);
    EXPECT_EQ(parallel::availableThreadsNum(100 * MiB, 10 * MiB, 8), 8u);
    EXPECT_EQ(parallel::availableThreadsNum(100 * MiB, 10 * MiB, 16), 10u);
    EXPECT_EQ(parallel::availableThreadsNum(100 * MiB, 10 * MiB, 0), 2u);
    EXPECT_EQ(parallel::availableThreadsNum(10 * MiB, 10 * MiB, 8), 1u);
    EXPECT_EQ(parallel::availableThreadsNum(10 * MiB + 1, 10 * MiB, 8), 2u);

    // 20,971,522 characters on 8 hardware threads: 3 workers, blocks 6,990,506 / 6,990,506 / 6,990,510.
    const std::size_t workers = parallel::availableThreadsNum(20971522, parallel::MIN_BLOCK, 8);
    EXPECT_EQ(workers, 3u);
    const std::size_t block = parallel::blockSize(20971522, workers, true);
    EXPECT_EQ(block, 6990506u);
    EXPECT_EQ(20971522 - 2 * block, 6990510u);

    EXPECT_EQ(parallel::blockSize(101, 2, true), 50u);
    EXPECT_EQ(parallel::blockSize(103, 2, true), 50u);
    EXPECT_EQ(parallel::blockSize(103, 2, false), 51u);
    EXPECT_EQ(parallel::blockSize(103, 1, true), 103u);
    EXPECT_EQ(parallel::blockSize(103, 0, false), 103u);
}

TEST(ProcessDataParallel, LastBlockTakesTheRemainderAndErrorsWaitForAllBlocks)
{
    const std::vector<int> input{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<int> output(10, -1);
    // Each block writes its own first index into every slot it covers.
    parallel::processDataParallel(
        output, input,
        [](const int* in, std::size_t count, int* out) {
            for (std::size_t i = 0; i < count; ++i)
                out[i] = in[0];
        },
        3, 3, 3);
    EXPECT_EQ(output, (std::vector<int>{0, 0, 0, 3, 3, 3, 6, 6, 6, 6}));

    std::atomic<int> finished{0};
    EXPECT_THROW(parallel::processDataParallel(
                     output, input,
                     [&](const int* in, std::size_t, int*) {
                         if (in[0] == 0)
                             throw std::invalid_argument("first block");
                         finished++;
                     },
                     4, 2, 2),
                 std::invalid_argument);
    EXPECT_EQ(finished.load(), 3);
}

} // namespace
