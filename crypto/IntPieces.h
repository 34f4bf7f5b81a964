#pragma once

#include <algorithm>
#include <cstddef>

namespace icrypto {

// The procedural functions take int lengths; a byte vector of any size goes through them in
// pieces. Calls fn(offset, length) at least once (also for no data) and stops at the first non-zero
// result, which it returns.
template <class Fn>
int forEachIntPiece(std::size_t size, Fn fn)
{
    constexpr std::size_t PIECE = std::size_t(1) << 30;
    std::size_t done = 0;
    do {
        const int n = static_cast<int>(std::min(PIECE, size - done));
        if (const int rc = fn(done, n))
            return rc;
        done += static_cast<std::size_t>(n);
    } while (done < size);
    return 0;
}

} // namespace icrypto
