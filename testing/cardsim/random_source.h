// A card's random generator, seeded so that a run can be repeated byte for byte.
#pragma once

#include <random>

#include "testing/cardsim/card.h"

namespace cardsim {

class RandomSource {
public:
  explicit RandomSource(uint32_t seed = 12345) : engine_(seed) {}
  void seed(uint32_t seed) { engine_.seed(seed); }
  Bytes next(size_t count)
  {
    Bytes out(count);
    for (auto& b : out)
      b = static_cast<uint8_t>(engine_());
    return out;
  }

private:
  std::mt19937 engine_;
};

}  // namespace cardsim
