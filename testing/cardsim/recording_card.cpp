#include "testing/cardsim/recording_card.h"

#include "testing/cardsim/hex.h"

namespace cardsim {

RecordingCard::RecordingCard(std::shared_ptr<Card> inner, const std::string& log_path) : inner_(std::move(inner))
{
  transcript_.atr = inner_->atr();
  if (!log_path.empty())
    log_ = std::fopen(log_path.c_str(), "w");
  if (log_ != nullptr) {
    std::fprintf(log_, "atr %s\n", hex_line(transcript_.atr).c_str());
    std::fflush(log_);
  }
}

RecordingCard::~RecordingCard()
{
  if (log_ != nullptr)
    std::fclose(log_);
}

Bytes RecordingCard::transmit(const Bytes& command)
{
  Bytes response = inner_->transmit(command);
  std::lock_guard lock(mutex_);
  exchanges_.push_back({command, response});
  std::string comment = std::to_string(exchanges_.size()) + ": " + instruction_name(command);
  transcript_.steps.push_back({false, comment, exact(command), exact(response)});
  if (log_ != nullptr) {
    std::fprintf(log_, "# %s\n> %s\n< %s\n", comment.c_str(), hex_line(command).c_str(),
                 hex_line(response).c_str());
    std::fflush(log_);
  }
  return response;
}

void RecordingCard::reset()
{
  inner_->reset();
  std::lock_guard lock(mutex_);
  transcript_.steps.push_back({true, {}, {}, {}});
  if (log_ != nullptr) {
    std::fprintf(log_, "reset\n");
    std::fflush(log_);
  }
}

Transcript RecordingCard::transcript() const
{
  std::lock_guard lock(mutex_);
  return transcript_;
}

std::vector<RecordingCard::Exchange> RecordingCard::exchanges() const
{
  std::lock_guard lock(mutex_);
  return exchanges_;
}

}  // namespace cardsim
