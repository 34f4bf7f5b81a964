#include "base/text/ParallelHex.h"

#include "base/text/Hex.h"

#include <algorithm>
#include <thread>

namespace parallel
{

std::size_t availableThreadsNum(std::size_t size, std::size_t minBlock, unsigned hardwareThreads)
{
    if (size == 0 || minBlock == 0)
        return 0;
    const std::size_t needed = size / minBlock + (size % minBlock != 0 ? 1 : 0);
    const std::size_t limit = hardwareThreads != 0 ? hardwareThreads : 2;
    return std::min(needed, limit);
}

std::size_t availableThreadsNum(std::size_t size, std::size_t minBlock)
{
    return availableThreadsNum(size, minBlock, std::thread::hardware_concurrency());
}

std::size_t blockSize(std::size_t size, std::size_t workers, bool even)
{
    if (workers < 2)
        return size;
    std::size_t block = size / workers;
    if (even && block % 2 != 0)
        --block;
    return block;
}

std::string bytes_to_hex(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return {};
    std::string text(bytes.size() * 2, '0');
    const std::size_t workers = availableThreadsNum(bytes.size(), MIN_BLOCK);
    const std::size_t block = blockSize(bytes.size(), workers, false);
    processDataParallel(
        text, bytes,
        [](const std::uint8_t* in, std::size_t count, char* out) { hex_detail::encode(in, count, out); },
        workers, block, 2 * block);
    return text;
}

std::vector<std::uint8_t> hex_to_bytes(std::string_view text)
{
    if (text.empty())
        return {};
    if (text.size() % 2 != 0)
        hex_detail::throwNotHex();
    std::vector<std::uint8_t> bytes(text.size() / 2, 0);
    const std::size_t workers = availableThreadsNum(text.size(), MIN_BLOCK);
    const std::size_t block = blockSize(text.size(), workers, true);
    processDataParallel(
        bytes, text,
        [](const char* in, std::size_t count, std::uint8_t* out) { hex_detail::decode(in, count, out); },
        workers, block, block / 2);
    return bytes;
}

} // namespace parallel
