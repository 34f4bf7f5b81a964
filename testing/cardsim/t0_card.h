// T=0 framing of a card: P3 is Lc or Le depending on the command; data that a command with a
// data field returns is announced with 61xx and fetched with GET RESPONSE; a case-2 command
// asking for the wrong length gets 6Cxx.
#pragma once

#include <optional>

#include "testing/cardsim/card.h"

namespace cardsim {

struct Command {
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  Bytes data;
  std::optional<size_t> le;  // set for case-2 commands (P3 is Le, 0 meaning 256)
};

struct Response {
  Bytes data;
  uint16_t sw = 0x9000;
  static Response status(uint16_t sw) { return Response{{}, sw}; }
};

class T0Card : public Card {
public:
  Bytes transmit(const Bytes& command) final;
  void reset() override;

protected:
  virtual Response process(const Command& command) = 0;
  // Commands whose P3 is Le (they carry no data field).
  virtual bool is_case2(uint8_t cla, uint8_t ins) const = 0;

private:
  Bytes get_response(size_t le);
  Bytes pending_;
  uint16_t pending_sw_ = 0x9000;
};

Bytes with_sw(Bytes data, uint16_t sw);

}  // namespace cardsim
