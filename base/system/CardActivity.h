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
// From now on this process shows its card calls through the marker file of this folder (created with
// mode 0600 when missing). A process that never calls this shows nothing: only the request process
// calls it (through the core library's QS_showCardWaits), not the panel, nor a server worker that
// serves a request itself.
void showIn(const std::string& folder);

// Whether a process shows now that it waits for a card through the marker file of this folder. False
// when there is no marker file or it cannot be read.
bool shownIn(const std::string& folder);

// The marker file of a folder as this process found it, watched through that very file: a marker made
// anew at the same path (the installation removed and made again while this process runs) is another
// process's, and so are the card waits shown through it.
class Watch
{
  public:
    // Opens the folder's marker file, creating it (mode 0600) when missing; watches nothing when it
    // cannot.
    explicit Watch(const std::string& folder);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Whether a process shows now that it waits for a card through this marker file.
    bool shown() const;
    // timeOutsIn() of this marker file.
    std::uint64_t timeOuts() const;

  private:
    int file_;
};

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
