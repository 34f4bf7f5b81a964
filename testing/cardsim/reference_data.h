// Reference data (a PIN, a PUK) with its try counter, as ISO 7816-4 VERIFY answers it.
#pragma once

#include "testing/cardsim/t0_card.h"

namespace cardsim {

struct ReferenceData {
  Bytes value;
  int tries = 10;
  int max_tries = 10;
  bool verified = false;
};

// Empty data asks for the state (9000 when verified, else 63Cx); a match restores the counter;
// a miss counts down to 6983, after which even the right value answers 6983.
Response verify_reference(ReferenceData& ref, const Bytes& data);

}  // namespace cardsim
