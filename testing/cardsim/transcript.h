// APDU transcripts as text, one step per exchange:
//   # 3: READ BINARY          a comment (any line starting with '#')
//   > 00 B0 00 00 10          the command
//   < ?? ?? 90 00             the answer; "??" stands for a byte that varies from run to run
//   atr 3B 02 14 50           the card's ATR (once, before the first step)
//   reset                     the card was reset here
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testing/cardsim/card.h"

namespace cardsim {

// Bytes where an empty optional matches any byte.
using Pattern = std::vector<std::optional<uint8_t>>;

struct TranscriptStep {
  bool reset = false;  // a reset line; command and answer are empty then
  std::string comment;
  Pattern command;
  Pattern answer;
};

struct Transcript {
  Bytes atr;
  std::vector<TranscriptStep> steps;

  // Throws std::invalid_argument naming the line that is not in the format.
  static Transcript parse(const std::string& text);
  static Transcript load(const std::string& path);
  std::string format() const;
};

Pattern exact(const Bytes& bytes);
bool matches(const Pattern& pattern, const Bytes& bytes);
std::string pattern_line(const Pattern& pattern);
// What a command does, for the comment above its step ("SELECT", "GET RESPONSE"...).
std::string instruction_name(const Bytes& command);

}  // namespace cardsim
