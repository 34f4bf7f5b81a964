// The server's pool allocator for the tests of the front's plain functions: blocks live until
// the test process ends; a pool named by the null pointer has no memory left.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" void* ngx_palloc(void* pool, std::size_t size)
{
    static std::vector<std::unique_ptr<char[]>> blocks;
    if (pool == nullptr)
        return nullptr;
    blocks.push_back(std::make_unique<char[]>(size));
    return blocks.back().get();
}
