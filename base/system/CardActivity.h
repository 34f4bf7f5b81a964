#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The request process serves one request at a time. While it waits for a card or a token (a PC/SC call
// that reaches the card, a call into a token's PKCS#11 module), it shows so to the request front, which
// then answers the requests queued behind it busy instead of letting them wait out the card's time
// limit. It shows it through an advisory lock on one file of its queue folder, held from the start of
// the first such call in progress to the end of the last: the lock goes with the process, so a process
// that ended never shows anything.
namespace card_activity
{

// The file's name in the queue folder.
inline constexpr char MARKER_NAME[] = "card_io";
// The command name of the request process, the one process that shows its card calls.
inline constexpr char REQUEST_PROCESS_NAME[] = "Vaviravozor";

// From now on this process shows its card calls through the marker file of this folder (created with
// mode 0600 when missing). A process that never calls this shows nothing.
void showIn(const std::string& folder);

// Whether a process shows now that it waits for a card through the marker file of this folder. False
// when there is no marker file or it cannot be read.
bool shownIn(const std::string& folder);

// The longest a card or token may take for one call before it counts as silent.
inline constexpr std::chrono::milliseconds TIME_LIMIT{std::chrono::seconds(60)};

// How many card calls of the process that shows its calls in this folder have lasted their time limit
// (given up, or waited out by a module that gives up itself) since it started showing them; 0 when
// there is no marker file. The marker file's content holds the count.
std::uint64_t timeOutsIn(const std::string& folder);

} // namespace card_activity

// Marks one call that waits for a card or a token, for as long as it lives; a call that lived its time
// limit counts as one that reached it.
class CardActivity
{
  public:
    explicit CardActivity(std::chrono::milliseconds limit = card_activity::TIME_LIMIT);
    ~CardActivity();
    CardActivity(const CardActivity&) = delete;
    CardActivity& operator=(const CardActivity&) = delete;

  private:
    std::chrono::steady_clock::time_point started_;
    std::chrono::milliseconds limit_;
};
