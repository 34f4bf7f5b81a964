#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qs
{

// Overwrites with stores the compiler may not remove, then empties the vector (its storage stays allocated).
void secureZero(std::vector<std::uint8_t>* data);
void secureZero(void* data, std::size_t size);

} // namespace qs
