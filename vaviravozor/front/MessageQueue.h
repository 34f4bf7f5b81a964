#pragma once

#include "base/errors/BasicException.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// One request and its answer between the request front and the request process travel over a
// System V message queue of their own, named by a file "mq_<n>" in the queue folder.
namespace ipc
{

inline constexpr char MQ_PREFIX[] = "mq_";
// Queue numbers run modulo this count.
inline constexpr std::uint64_t QUEUE_NUMBERS = 64;

// One System V message: the type, up to 511 bytes of text (zero-filled) and the last-chunk flag.
struct QueueMessage {
    long mtype;
    char text[512];
    char last;
};
inline constexpr std::size_t QUEUE_MESSAGE_SIZE = 513;
inline constexpr std::size_t QUEUE_CHUNK = 511;

// A failed system call of the queue: code 202, the "Internal error" text, the call and errno as data.
class MessageQueueError : public BasicException
{
  public:
    explicit MessageQueueError(std::string_view data);
    // "function: <name>, errno: <errno>"; a full queue table (msgget, ENOSPC) says so in words
    // ("QS-008011") instead of "Internal error", and so does a full disk (ENOSPC or EDQUOT of another
    // call, "QS-008013").
    static MessageQueueError of(std::string_view function, int error);

    // The errno of the failed call (0 when built from a data text alone).
    int error() const { return error_; }

  private:
    MessageQueueError(std::string_view message, std::string_view data);

    int error_ = 0;
};

// True when no message queue can be made because the system's queue table is full (a probe queue
// is made and removed at once).
bool queueTableIsFull();

// A bounded wait that reached its deadline with the queue intact: the other side is slow, not
// gone ("msgrcv" with ETIMEDOUT).
class WaitTimedOut : public MessageQueueError
{
  public:
    WaitTimedOut();
};

class MessageQueue
{
  public:
    enum ENDPOINT_TYPE { OPEN = 0, CREATE = 1 };
    // CLAIM: an empty message the front sends before its request; the request process takes it when it
    // begins to serve the request, and the front takes it back when it stops waiting before that: of
    // the two, only one gets it, so a request is never run after its front gave up.
    enum MESSAGE_TYPE : long { REQUEST = 1, ANSWER = 2, CLAIM = 3 };

    // OPEN attaches to the queue of an existing file. CREATE makes a new private (0600) queue and
    // its file at path, both exclusively: the file only appears once its queue exists, and neither
    // a file nor a queue left over from an earlier exchange is ever taken over (MessageQueueError
    // "link" with EEXIST when the file is there).
    MessageQueue(std::string path, int endpoint);
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // A creator end on the first free number of the folder, starting at counter's next value; a
    // number whose creator is gone is reclaimed. Gives up with MessageQueueError after the deadline
    // when every number stays taken.
    static MessageQueue createFresh(const std::string& folder, std::atomic<std::uint64_t>& counter,
                                    std::chrono::milliseconds patience = std::chrono::seconds(10));
    MessageQueue(MessageQueue&& other) noexcept;

    // Sends the text in chunks of at most 511 bytes; nothing for an empty text.
    void push(std::string_view text, MESSAGE_TYPE type);
    // Sends one empty message of the type (e.g. CLAIM).
    void mark(MESSAGE_TYPE type);
    // Sends like push(), but gives up (false) at the deadline, or as soon as stillWaiting, asked about
    // once a second, says false, while the queue stays full; the chunks sent stay in the queue.
    bool push(std::string_view text, MESSAGE_TYPE type, std::chrono::steady_clock::time_point deadline,
              const std::function<bool()>& stillWaiting = {});
    // Waits until someone has received from the queue: true then; false at the deadline, or as soon
    // as stillWaiting, asked about once a second, says false.
    bool waitReceived(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stillWaiting = {});
    // Takes back the first waiting message of the type; true when there was one, which means that
    // the other side has not received the whole text.
    bool withdraw(MESSAGE_TYPE type);
    // Receives one whole text of the type, blocking without a limit.
    std::string pop(MESSAGE_TYPE type);
    // Receives one whole text of the type, giving up at the deadline (WaitTimedOut) or as soon as
    // stillWaiting, asked about once a second, says false (MessageQueueError "msgrcv" with
    // ETIMEDOUT).
    std::string pop(MESSAGE_TYPE type, std::chrono::steady_clock::time_point deadline,
                    const std::function<bool()>& stillWaiting = {});
    // The text when one has begun to arrive, nothing when no message of the type is waiting; the
    // rest of a begun text must follow within chunkPatience.
    std::optional<std::string> tryPop(MESSAGE_TYPE type,
                                      std::chrono::milliseconds chunkPatience = std::chrono::seconds(10));

    // Takes the chunks of a text of the type that wait in the queue, without waiting for more: at
    // most `most` of them, and none past the text's last one (then *last is set). How many were
    // taken; MessageQueueError when the queue cannot be read (e.g. it was removed).
    std::size_t takeWaiting(MESSAGE_TYPE type, std::string* text, bool* last, std::size_t most);

    // The process that sent the last message into the queue; 0 when nothing was sent yet or the
    // queue cannot be read.
    int lastSender() const;

    // True when the queue was made by and belongs to this process's user and nobody else may use it.
    bool isPrivateToCurrentUser() const;

    // Removes the queue and its file; never throws.
    void remove() noexcept;
    // Removes the queue alone; never throws. For the request process: once the queue is gone its
    // file's name may be taken by the next exchange at any moment, so only the creator, which
    // holds the name until it removes it, may remove the file.
    void discard() noexcept;

    const std::string& path() const { return path_; }
    long identifier() const { return identifier_; }

  private:
    MessageQueue() = default;
    bool receiveChunk(MESSAGE_TYPE type, bool wait, std::string* text, bool* last);
    bool sendChunk(const QueueMessage& message, bool wait);
    // A creator lets go of its file's lock, and so of the name, once the file is gone.
    void releaseName() noexcept;

    std::string path_;
    long identifier_ = -1;
    int endpoint_ = OPEN;
    int creatorFile_ = -1; // a creator's queue file, locked while the creator holds the name
};

// Removes a leftover queue and its file; does nothing for a path without "mq_"; never throws.
void removeMessageQueue(const std::string& path);
// removeMessageQueue() for every file of the folder; filesys::ReadFolderError when the folder
// cannot be listed.
void removeMessageQueues(const std::string& folder);

// The path of queue number n in the folder.
std::string queuePath(const std::string& folder, std::uint64_t number);

} // namespace ipc
