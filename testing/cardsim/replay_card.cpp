#include "testing/cardsim/replay_card.h"

#include "testing/cardsim/hex.h"

namespace cardsim {

void ReplayCard::miss(const std::string& expected, const std::string& got)
{
  if (!failure_.empty())
    return;
  const TranscriptStep* step = next_ < transcript_.steps.size() ? &transcript_.steps[next_] : nullptr;
  failure_ = "step " + std::to_string(next_ + 1);
  if (step != nullptr && !step->comment.empty())
    failure_ += " (" + step->comment + ")";
  failure_ += "\n  expected: " + expected + "\n  received: " + got;
}

Bytes ReplayCard::transmit(const Bytes& command)
{
  std::lock_guard lock(mutex_);
  const std::string got = "> " + hex_line(command);
  if (failure_.empty()) {
    if (next_ >= transcript_.steps.size()) {
      miss("(end of transcript)", got);
    } else if (transcript_.steps[next_].reset) {
      miss("reset", got);
    } else if (!matches(transcript_.steps[next_].command, command)) {
      miss("> " + pattern_line(transcript_.steps[next_].command), got);
    } else {
      Bytes answer;
      for (const auto& b : transcript_.steps[next_++].answer)
        answer.push_back(b ? *b : 0x00);
      return answer;
    }
  }
  return {0x6F, 0x00};
}

void ReplayCard::reset()
{
  std::lock_guard lock(mutex_);
  if (!failure_.empty())
    return;
  if (next_ < transcript_.steps.size() && transcript_.steps[next_].reset)
    ++next_;
  else if (next_ < transcript_.steps.size())
    miss("> " + pattern_line(transcript_.steps[next_].command), "reset");
}

std::string ReplayCard::failure() const
{
  std::lock_guard lock(mutex_);
  return failure_;
}

bool ReplayCard::complete() const
{
  std::lock_guard lock(mutex_);
  return failure_.empty() && next_ == transcript_.steps.size();
}

}  // namespace cardsim
