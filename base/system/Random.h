#pragma once

#include "base/l10n/CatalogueError.h"

#include <cstdint>
#include <vector>

namespace qs
{

// The random device cannot be opened or gives fewer bytes than asked for ("QS-0014").
class GetRandomError : public CatalogueError
{
  public:
    GetRandomError();
};

// n bytes from /dev/urandom; a short read throws GetRandomError, never a partial result.
std::vector<std::uint8_t> getRandomBytes(std::uint32_t n);

} // namespace qs
