// The current security environment of a card, as MANAGE SECURITY ENVIRONMENT sets it: the key
// references for signing and verification and whether a hash template was set.
#pragma once

#include "testing/cardsim/t0_card.h"

namespace cardsim {

struct SecurityEnvironment {
  int sign_ref = -1;    // SET 41 B6 with tag 84 (private key reference)
  int verify_ref = -1;  // SET 81 B6 with tag 83 (public key reference)
  bool hash = false;    // SET 41 AA with tag 80
  void clear() { *this = SecurityEnvironment{}; }
};

// P1 F3 restores the empty environment, F2 and F4 (store, erase) are accepted and change nothing;
// a SET takes one three-byte reference item (tag, 01, reference).
Response manage_security_environment(SecurityEnvironment& env, const Command& cmd);

}  // namespace cardsim
