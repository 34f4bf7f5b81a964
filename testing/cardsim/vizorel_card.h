// The visual-confirmation device: the maker's applet with a screen. Signed attributes arrive in pieces
// (00 2A 9E A0, then 00 2A 9E 80), are shown, and once the user confirms they are hashed on the device
// and signed; a cancel answers 69F0. vizorel-assumptions.txt beside this file says what is assumed.
#pragma once

#include <deque>

#include "testing/cardsim/pelmo2key_card.h"

namespace cardsim {

class VizorelCard : public Pelmo2KeyCard {
public:
  explicit VizorelCard(const Options& options) : Pelmo2KeyCard(options) {}
  VizorelCard() = default;

  void reset() override;

  // What the screen was given, one entry per signature, as received.
  std::vector<Bytes> shown;
  // The user's answers in turn; with none left the user confirms.
  std::deque<bool> decisions;
  int font_size = 12;
  // Font sizes the screen can show.
  int min_font_size = 8;
  int max_font_size = 32;

protected:
  Response extra_operation(const Command& cmd) override;
  Response proprietary(const Command& cmd) override;

private:
  Bytes pending_;
};

}  // namespace cardsim
