// A card that answers from a script: each command gets the next queued answer, or 90 00.
#pragma once

#include <deque>
#include <string>

#include "testing/cardsim/card.h"

namespace didavo_test {

using cardsim::Bytes;

Bytes hex(const std::string& text);
std::string to_hex(const Bytes& bytes);

class ScriptedCard : public cardsim::Card {
public:
  Bytes atr() const override { return {0x3B, 0x02, 0x14, 0x50}; }
  Bytes transmit(const Bytes&) override
  {
    if (answers.empty())
      return {0x90, 0x00};
    Bytes a = answers.front();
    answers.pop_front();
    return a;
  }
  void reset() override { resets++; }
  std::deque<Bytes> answers;
  int resets = 0;
};

}  // namespace didavo_test
