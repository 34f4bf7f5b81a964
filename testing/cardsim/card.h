// A smart card as a test sees it: an ATR, command APDUs in, response APDUs out, and resets.
#pragma once

#include <cstdint>
#include <vector>

namespace cardsim {

using Bytes = std::vector<uint8_t>;

class Card {
public:
  virtual ~Card() = default;
  virtual Bytes atr() const = 0;
  // The command as it arrives at the card; the answer ends with its two status bytes.
  virtual Bytes transmit(const Bytes& command) = 0;
  // Warm or cold reset: volatile state (verified PINs, selections, environments) is lost.
  virtual void reset() = 0;
};

}  // namespace cardsim
