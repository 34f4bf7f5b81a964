/*
 * Gives secret bytes whole anonymous pages of their own, so that locking and core-dump exclusion,
 * which work on pages, touch nothing else. An object either owns one mapping or has all three
 * members zero; moves hand the mapping over and leave the source in the empty state.
 */
#include "platform/csp/core/KeyMaterial.h"

#include "base/text/SecureZero.h"
#include "platform/csp/core/CspError.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace csp
{

KeyMaterial::KeyMaterial(std::size_t size)
{
    if (size == 0)
        return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes map 8192.
    const std::size_t mapped = (size + page - 1) / page * page;
    void* pages = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw CspError(NTE_NO_MEMORY);
    // Without the exclusion the bytes would reach core files: no key is kept then.
    if (::madvise(pages, mapped, MADV_DONTDUMP) != 0) {
        ::munmap(pages, mapped);
        throw CspError(NTE_NO_MEMORY);
    }
    (void)::mlock(pages, mapped); // beyond RLIMIT_MEMLOCK the pages may be swapped, but never dumped
    // Set only once nothing more can fail; a constructor that throws gets no destructor call, so
    // the failure path above unmaps by itself.
    bytes_ = static_cast<std::uint8_t*>(pages);
    size_ = size;
    mapped_ = mapped;
}

KeyMaterial::~KeyMaterial()
{
    release();
}

KeyMaterial::KeyMaterial(KeyMaterial&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0))
{
}

KeyMaterial& KeyMaterial::operator=(KeyMaterial&& other) noexcept
{
    if (this != &other) {
        release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

// Only narrows; a larger size is ignored. mapped_ stays as it was, so release() still wipes and
// unmaps every page.
void KeyMaterial::shrink(std::size_t size)
{
    if (size < size_) {
        qs::secureZero(bytes_ + size, size_ - size);
        size_ = size;
    }
}

void KeyMaterial::release() noexcept
{
    if (bytes_ == nullptr)
        return;
    // Wiped while still locked, so that unlocking does not expose the secret to swapping.
    qs::secureZero(bytes_, mapped_);
    ::munlock(bytes_, mapped_);
    ::munmap(bytes_, mapped_);
    bytes_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

} // namespace csp
