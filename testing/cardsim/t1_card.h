// T=1 framing of a card: the command APDU arrives whole (cases 1 to 4, short or extended) and the
// answer carries its data at once, cut to Le; there is no 61xx or 6Cxx.
#pragma once

#include "testing/cardsim/t0_card.h"

namespace cardsim {

class T1Card : public Card {
public:
  Bytes transmit(const Bytes& command) final;
  void reset() override {}

protected:
  virtual Response process(const Command& command) = 0;
  // Commands whose data comes back even without Le (a card's own short queries).
  virtual bool answers_without_le(const Command&) const { return false; }
};

}  // namespace cardsim
