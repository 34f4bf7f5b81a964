#pragma once

#include "base/system/SignalStack.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <future>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Hexadecimal conversion of large data in parallel blocks; the same results and errors as conv::.
namespace parallel
{

// Minimum units (bytes or characters) per worker.
inline constexpr std::size_t MIN_BLOCK = 10485760;

std::string bytes_to_hex(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> hex_to_bytes(std::string_view text);

// ceil(size / minBlock), at most the hardware thread count (2 when the system reports none); 0 for size 0.
std::size_t availableThreadsNum(std::size_t size, std::size_t minBlock);
std::size_t availableThreadsNum(std::size_t size, std::size_t minBlock, unsigned hardwareThreads);

// Units per worker: the whole size with fewer than 2 workers, else size / workers, made even if asked.
std::size_t blockSize(std::size_t size, std::size_t workers, bool even);

// Runs worker(inputBegin, inputCount, outputBegin) over blocks: blocks 0..workers-2 on their own threads
// (run on the caller when a thread cannot be started), the last block, which takes the remainder, on the
// calling thread. Returns or rethrows the first block's error only after every block has ended.
template <typename Output, typename Input, typename Worker>
void processDataParallel(Output& output, const Input& input, Worker worker, std::size_t workers,
                         std::size_t inputBlock, std::size_t outputBlock)
{
    if (workers <= 1) {
        worker(input.data(), input.size(), output.data());
        return;
    }
    std::vector<std::future<void>> tasks;
    tasks.reserve(workers - 1);
    std::exception_ptr failure;
    try {
        for (std::size_t i = 0; i + 1 < workers; ++i)
            tasks.push_back(std::async(std::launch::async | std::launch::deferred, withSignalStack([&, i] {
                                           worker(input.data() + i * inputBlock, inputBlock,
                                                  output.data() + i * outputBlock);
                                       })));
        const std::size_t lastStart = (workers - 1) * inputBlock;
        worker(input.data() + lastStart, input.size() - lastStart,
               output.data() + (workers - 1) * outputBlock);
    } catch (...) {
        failure = std::current_exception();
    }
    for (auto& task : tasks) {
        try {
            task.get();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace parallel
