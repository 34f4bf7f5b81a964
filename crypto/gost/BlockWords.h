#pragma once

#include <cstdint>

// GOST 28147-89 blocks and keys are little-endian 32-bit words; these read and write one word
// independently of the host's byte order.
namespace icrypto {

inline uint32_t loadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void storeLe32(uint32_t w, uint8_t* p)
{
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

// Partial overlap of two ranges of the same length; identical ranges do not count.
inline bool overlapsPartly(const void* a, const void* b, int length)
{
    auto x = reinterpret_cast<uintptr_t>(a);
    auto y = reinterpret_cast<uintptr_t>(b);
    return x != y && x < y + uintptr_t(length) && y < x + uintptr_t(length);
}

} // namespace icrypto
