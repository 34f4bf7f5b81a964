// The MAC token personality: a T=1 card without files that checks and changes the user PIN inside
// sessions, signs with a device key of its own and is activated once when fresh from the factory.
// mac-token-assumptions.txt beside this file lists what the simulator decides on its own.
#pragma once

#include <memory>

#include "testing/cardsim/gost_key.h"
#include "testing/cardsim/random_source.h"
#include "testing/cardsim/reference_data.h"
#include "testing/cardsim/t1_card.h"

namespace cardsim {

class MacTokenCard : public T1Card {
public:
  // ATR byte 14.
  enum State : uint8_t { NotInitialised = 3, Blocked = 4, Usable = 5, Fresh = 6 };
  static constexpr int MAX_TRIES = 10;
  static constexpr uint8_t CLOSE_SESSION = 0x02;

  // A token in that state with the factory user PIN (six ASCII digits) in force.
  explicit MacTokenCard(State state = Usable);

  Bytes atr() const override;
  // A power-up: an activation accepted before it takes effect now; the open session is gone.
  void reset() override;

  State state;
  uint8_t atr_byte12 = 0x52;          // 0x50 to 0x53 in the token's pattern
  Bytes serial = {0x39, 0x30, 0x00, 0x00};
  bool default_pin = true;            // tag 96
  bool report_tries = true;           // tag 97 present
  ReferenceData pin;
  Bytes activation_random;            // the 400 bytes of the accepted activation
  int sessions_opened = 0;
  int sessions_closed = 0;
  bool session_open() const { return !session_.empty(); }
  const GostKey& device_key() const { return *device_key_; }

protected:
  Response process(const Command& cmd) override;
  bool answers_without_le(const Command& cmd) const override { return cmd.ins == 0xF5; }

private:
  Response device_information() const;
  Response session(const Command& cmd);
  Response change_pin(const Command& cmd);
  Response sign(const Command& cmd);
  Response activate(const Command& cmd);

  std::unique_ptr<GostKey> device_key_;
  RandomSource random_;
  Bytes session_;
  bool activated_ = false;
};

// The token's factory user PIN as ASCII digits.
Bytes mac_token_factory_pin();

}  // namespace cardsim
