// A card that plays a transcript back strictly: each command must match the next step, and the
// step's answer is returned ("??" bytes as 00). The first miss is kept with both sides shown; from
// then on every command gets 6F 00, so a test cannot wander on past it.
#pragma once

#include <mutex>
#include <string>

#include "testing/cardsim/transcript.h"

namespace cardsim {

class ReplayCard : public Card {
public:
  explicit ReplayCard(Transcript transcript) : transcript_(std::move(transcript)) {}

  Bytes atr() const override { return transcript_.atr; }
  Bytes transmit(const Bytes& command) override;
  void reset() override;

  // Empty while the exchange followed the transcript; else what was expected and what came.
  std::string failure() const;
  // Every step was played.
  bool complete() const;

private:
  void miss(const std::string& expected, const std::string& got);

  Transcript transcript_;
  mutable std::mutex mutex_;
  size_t next_ = 0;
  std::string failure_;
};

}  // namespace cardsim
