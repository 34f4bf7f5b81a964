// Wraps a card and keeps the transcript of every exchange; optionally also writes it to a file in
// the transcript format (transcript.h): a comment naming each step, then "> command" and
// "< response" in hexadecimal.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/cardsim/transcript.h"

namespace cardsim {

class RecordingCard : public Card {
public:
  struct Exchange {
    Bytes command;
    Bytes response;
  };
  explicit RecordingCard(std::shared_ptr<Card> inner, const std::string& log_path = {});
  ~RecordingCard() override;
  RecordingCard(const RecordingCard&) = delete;
  RecordingCard& operator=(const RecordingCard&) = delete;

  Bytes atr() const override { return inner_->atr(); }
  Bytes transmit(const Bytes& command) override;
  void reset() override;
  std::vector<Exchange> exchanges() const;
  // Everything so far, resets included, ready to be saved or replayed.
  Transcript transcript() const;

private:
  std::shared_ptr<Card> inner_;
  mutable std::mutex mutex_;
  std::vector<Exchange> exchanges_;
  Transcript transcript_;
  FILE* log_ = nullptr;
};

}  // namespace cardsim
