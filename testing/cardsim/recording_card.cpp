#include "testing/cardsim/recording_card.h"

#include "testing/cardsim/hex.h"

namespace cardsim {

RecordingCard::RecordingCard(std::shared_ptr<Card> inner, const std::string& log_path) : inner_(std::move(inner))
{
  if (!log_path.empty())
    log_ = std::fopen(log_path.c_str(), "w");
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
  if (log_ != nullptr) {
    std::fprintf(log_, "> %s\n< %s\n", hex_line(command).c_str(), hex_line(response).c_str());
    std::fflush(log_);
  }
  return response;
}

void RecordingCard::reset()
{
  inner_->reset();
  std::lock_guard lock(mutex_);
  if (log_ != nullptr) {
    std::fprintf(log_, "# reset\n");
    std::fflush(log_);
  }
}

std::vector<RecordingCard::Exchange> RecordingCard::exchanges() const
{
  std::lock_guard lock(mutex_);
  return exchanges_;
}

}  // namespace cardsim
