#pragma once

// Secret key bytes kept in pages of their own: left out of core files (MADV_DONTDUMP), kept out of
// swap where the locking limit allows (mlock), wiped and unmapped when dropped.

#include "platform/csp/core/Der.h"

#include <cstddef>
#include <cstdint>

namespace csp
{

class KeyMaterial
{
  public:
    KeyMaterial() = default;
    // size zero bytes; CspError(NTE_NO_MEMORY) when no pages can be had.
    explicit KeyMaterial(std::size_t size);
    ~KeyMaterial();
    KeyMaterial(KeyMaterial&& other) noexcept;
    KeyMaterial& operator=(KeyMaterial&& other) noexcept;
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;

    std::uint8_t* data() { return bytes_; }
    const std::uint8_t* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    der::View view() const { return der::View(bytes_, size_); }
    bool empty() const { return size_ == 0; }
    // Gives up the last bytes (wiped): for a result that came out shorter than its room.
    void shrink(std::size_t size);

  private:
    void release() noexcept;

    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

} // namespace csp
