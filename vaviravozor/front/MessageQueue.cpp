#include "vaviravozor/front/MessageQueue.h"

#include "base/fs/Folders.h"
#include "vaviravozor/front/AbandonedQueues.h"
#include "vaviravozor/front/SpareQueueFiles.h"
#include "base/l10n/SignerTexts.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ipc
{
namespace
{

static_assert(offsetof(QueueMessage, text) == 8 && offsetof(QueueMessage, last) == 520);

constexpr int PROJECT_ID = 'A';
constexpr int PRIVATE_MODE = 0600;

// Polling steps of a bounded receive: short at first (most answers come within a millisecond or
// two), then each a quarter longer, up to 20 ms: an answer is seen at most a quarter of the time
// already waited after it came (halving steps would double the wait), with few wake-ups for
// answers that take long.
constexpr std::chrono::microseconds FIRST_PAUSE{50};
constexpr std::chrono::microseconds LONGEST_PAUSE{20'000};
// While a begun text flows, its next chunk is usually a few microseconds away: a sleep, however
// short, costs a timer wake-up and, on a busy machine, a turn in the run queue, for each refill of
// the queue (about 16 KiB). The receiver only yields its processor for this long after a chunk
// before it falls back to sleeping.
constexpr std::chrono::microseconds FLOWING{2'000};

std::chrono::microseconds nextPause(std::chrono::microseconds pause)
{
    return std::min(pause + pause / 4, LONGEST_PAUSE);
}

} // namespace

MessageQueueError::MessageQueueError(std::string_view data)
    : BasicException(202, orvex_signer::localization().message("QS-006002"), data)
{
}

MessageQueueError::MessageQueueError(std::string_view message, std::string_view data)
    : BasicException(202, message, data)
{
}

MessageQueueError MessageQueueError::of(std::string_view function, int error)
{
    const std::string data = "function: " + std::string(function) + ", errno: " + std::to_string(error);
    // Any local user can take the whole table, and queues outlive their creator: the user is told
    // what stops the service, which no reload of it mends.
    // A full disk leaves no room for the queue's file: the user is told so, not of an internal error.
    const bool tableFull = function == "msgget" && error == ENOSPC;
    const bool diskFull = !tableFull && (error == ENOSPC || error == EDQUOT);
    MessageQueueError failure =
        tableFull  ? MessageQueueError(orvex_signer::localization().message("QS-008011"), data)
        : diskFull ? MessageQueueError(orvex_signer::localization().message("QS-008013"), data)
                   : MessageQueueError(data);
    failure.error_ = error;
    return failure;
}

bool queueTableIsFull()
{
    const int id = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    if (id == -1)
        return errno == ENOSPC;
    ::msgctl(id, IPC_RMID, nullptr);
    return false;
}

WaitTimedOut::WaitTimedOut() : MessageQueueError(MessageQueueError::of("msgrcv", ETIMEDOUT)) {}

std::string queuePath(const std::string& folder, std::uint64_t number)
{
    return folder + "/" + MQ_PREFIX + std::to_string(number);
}

MessageQueue::MessageQueue(std::string path, int endpoint) : path_(std::move(path)), endpoint_(endpoint)
{
    if (endpoint != OPEN && endpoint != CREATE)
        throw MessageQueueError::of("messageQueueFlags", errno);

    if (endpoint == OPEN) {
        const key_t key = ::ftok(path_.c_str(), PROJECT_ID);
        if (key == -1)
            throw MessageQueueError::of("ftok", errno);
        identifier_ = ::msgget(key, 0);
        if (identifier_ == -1)
            throw MessageQueueError::of("msgget", errno);
        return;
    }

    // The queue is made on a private file first and the file is then renamed to its queue name: the
    // name appears with its queue in place, and the rename refuses a name that exists. A key that is
    // still held by an old queue (of a removed file with the same inode) is never taken over: such a
    // file is kept aside until a fresh key has been found.
    const auto slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash);
    // The file stays open, and locked, for as long as this end lives: so its name is seen held by a
    // live creator, and is reclaimed once the creator is gone (AbandonedQueues.h).
    // A spare file is never removed: one whose key is taken stays open, and so locked, until the end, so
    // that the next attempt takes another.
    std::vector<std::string> collided;
    std::vector<int> collidedSpares;
    auto dropCollided = [&collided, &collidedSpares] {
        for (const auto& name : collided)
            ::unlink(name.c_str());
        for (const int spare : collidedSpares)
            ::close(spare);
    };
    std::string pending;
    int fd = -1;
    bool spare = false;
    auto letGo = [&] {
        if (!spare)
            ::unlink(pending.c_str());
        ::close(fd);
        fd = -1;
    };
    auto fail = [&](const char* function, int error) {
        if (fd != -1)
            letGo();
        dropCollided();
        return MessageQueueError::of(function, error);
    };
    for (int attempt = 0; identifier_ == -1; ++attempt) {
        pending = folder + "/.new-XXXXXX";
        fd = ::mkostemp(pending.data(), O_CLOEXEC);
        spare = false;
        // a full disk: an ended exchange's file, which takes no more room
        if (fd == -1 && (errno == ENOSPC || errno == EDQUOT)) {
            const int error = errno;
            fd = takeSpareQueueFile(folder, &pending);
            spare = fd != -1;
            errno = error;
        }
        if (fd == -1)
            throw fail("open", errno);
        const key_t key = ::ftok(pending.c_str(), PROJECT_ID);
        if (key == -1)
            throw fail("ftok", errno);
        identifier_ = ::msgget(key, IPC_CREAT | IPC_EXCL | PRIVATE_MODE);
        if (identifier_ == -1) {
            const int error = errno;
            if (error != EEXIST || attempt >= 16)
                throw fail("msgget", error);
            if (spare) {
                collidedSpares.push_back(fd);
            } else {
                collided.push_back(pending);
                ::close(fd);
            }
            fd = -1;
        }
    }
    dropCollided();
    const char* failed = "rename";
    if (!holdQueueFile(fd, identifier_, &failed) || renameNoReplace(pending, path_) != 0) {
        const int error = errno;
        ::msgctl(static_cast<int>(identifier_), IPC_RMID, nullptr);
        letGo();
        identifier_ = -1;
        // the name's taken: the caller tries the next (as link() said before)
        throw MessageQueueError::of(error == EEXIST && failed == std::string_view("rename") ? "link" : failed, error);
    }
    creatorFile_ = fd;
}

MessageQueue::MessageQueue(MessageQueue&& other) noexcept
    : path_(std::move(other.path_)), identifier_(std::exchange(other.identifier_, -1)),
      endpoint_(std::exchange(other.endpoint_, OPEN)), creatorFile_(std::exchange(other.creatorFile_, -1))
{
}

MessageQueue MessageQueue::createFresh(const std::string& folder, std::atomic<std::uint64_t>& counter,
                                       std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        for (std::uint64_t tried = 0; tried < QUEUE_NUMBERS; ++tried) {
            const std::string path = queuePath(folder, counter.fetch_add(1) % QUEUE_NUMBERS);
            // a taken number (link: EEXIST) is reclaimed when its creator is gone, else skipped
            for (bool reclaimed = false;; reclaimed = true) {
                try {
                    return MessageQueue(path, CREATE);
                } catch (const MessageQueueError& error) {
                    if (error.error() != EEXIST)
                        throw;
                }
                if (reclaimed || !reclaimAbandoned(path))
                    break;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw MessageQueueError::of("link", EEXIST);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

MessageQueue::~MessageQueue()
{
    if (endpoint_ == CREATE && identifier_ != -1)
        remove();
    releaseName();
}

void MessageQueue::releaseName() noexcept
{
    if (creatorFile_ != -1)
        ::close(std::exchange(creatorFile_, -1));
}

namespace
{

// The chunk of the text that starts at offset, with the last-chunk flag.
QueueMessage chunkAt(std::string_view text, std::size_t offset, long type)
{
    QueueMessage message{};
    message.mtype = type;
    const std::size_t length = std::min(QUEUE_CHUNK, text.size() - offset);
    std::memcpy(message.text, text.data() + offset, length);
    message.last = offset + QUEUE_CHUNK >= text.size() ? 1 : 0;
    return message;
}

// Sleeps in growing steps until the deadline, asking stillWaiting about once a second; false when
// the time is up or stillWaiting said false.
class PatientWait
{
  public:
    PatientWait(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stillWaiting)
        : deadline_(deadline), stillWaiting_(stillWaiting)
    {
    }
    bool pause()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline_)
            return false;
        if (stillWaiting_ && now >= nextAsk_) {
            if (!stillWaiting_())
                return false;
            nextAsk_ = now + std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(pause_);
        pause_ = nextPause(pause_);
        return true;
    }
    void restart() { pause_ = FIRST_PAUSE; }

  private:
    const std::chrono::steady_clock::time_point deadline_;
    const std::function<bool()>& stillWaiting_;
    std::chrono::steady_clock::time_point nextAsk_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::chrono::microseconds pause_ = FIRST_PAUSE;
};

} // namespace

bool MessageQueue::sendChunk(const QueueMessage& message, bool wait)
{
    while (::msgsnd(static_cast<int>(identifier_), &message, QUEUE_MESSAGE_SIZE, wait ? 0 : IPC_NOWAIT) == -1) {
        if (errno == EINTR)
            continue;
        if (!wait && errno == EAGAIN)
            return false;
        throw MessageQueueError::of("msgsnd", errno);
    }
    return true;
}

void MessageQueue::push(std::string_view text, MESSAGE_TYPE type)
{
    for (std::size_t offset = 0; offset < text.size(); offset += QUEUE_CHUNK)
        sendChunk(chunkAt(text, offset, type), true);
}

void MessageQueue::mark(MESSAGE_TYPE type)
{
    sendChunk(chunkAt({}, 0, type), true);
}

bool MessageQueue::push(std::string_view text, MESSAGE_TYPE type, std::chrono::steady_clock::time_point deadline,
                        const std::function<bool()>& stillWaiting)
{
    PatientWait wait(deadline, stillWaiting);
    for (std::size_t offset = 0; offset < text.size(); offset += QUEUE_CHUNK) {
        const QueueMessage message = chunkAt(text, offset, type);
        while (!sendChunk(message, false))
            if (!wait.pause())
                return false;
        wait.restart();
    }
    return true;
}

bool MessageQueue::waitReceived(std::chrono::steady_clock::time_point deadline,
                                const std::function<bool()>& stillWaiting)
{
    PatientWait wait(deadline, stillWaiting);
    for (;;) {
        msqid_ds state{};
        if (::msgctl(static_cast<int>(identifier_), IPC_STAT, &state) != 0)
            throw MessageQueueError::of("msgctl", errno);
        if (state.msg_lrpid != 0)
            return true;
        if (!wait.pause())
            return false;
    }
}

bool MessageQueue::withdraw(MESSAGE_TYPE type)
{
    std::string ignored;
    bool last = false;
    return receiveChunk(type, false, &ignored, &last);
}

bool MessageQueue::receiveChunk(MESSAGE_TYPE type, bool wait, std::string* text, bool* last)
{
    QueueMessage message{};
    for (;;) {
        const ssize_t got = ::msgrcv(static_cast<int>(identifier_), &message, QUEUE_MESSAGE_SIZE, type,
                                     wait ? 0 : IPC_NOWAIT);
        if (got != -1)
            break;
        if (errno == EINTR)
            continue;
        if (!wait && errno == ENOMSG)
            return false;
        throw MessageQueueError::of("msgrcv", errno);
    }
    text->append(message.text, ::strnlen(message.text, sizeof message.text));
    *last = message.last != 0;
    return true;
}

std::string MessageQueue::pop(MESSAGE_TYPE type)
{
    std::string text;
    for (bool last = false; !last;)
        receiveChunk(type, true, &text, &last);
    return text;
}

std::string MessageQueue::pop(MESSAGE_TYPE type, std::chrono::steady_clock::time_point deadline,
                              const std::function<bool()>& stillWaiting)
{
    std::string text;
    auto pause = FIRST_PAUSE;
    auto nextAsk = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::optional<std::chrono::steady_clock::time_point> drySince;
    for (bool last = false; !last;) {
        if (receiveChunk(type, false, &text, &last)) {
            // The rest of a begun text is held back only by the queue's room (about 16 KiB), which
            // this read just freed: wait for it in the shortest steps again, not in those grown
            // while the text had not begun (a 2 MiB text would otherwise cost over a second).
            pause = FIRST_PAUSE;
            drySince.reset();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!text.empty() && !drySince)
            drySince = now;
        if (now >= deadline)
            throw WaitTimedOut();
        if (stillWaiting && now >= nextAsk) {
            if (!stillWaiting())
                throw MessageQueueError::of("msgrcv", ETIMEDOUT);
            nextAsk = now + std::chrono::seconds(1);
        }
        if (drySince && now - *drySince < FLOWING) {
            std::this_thread::yield();
            continue;
        }
        std::this_thread::sleep_for(pause);
        pause = nextPause(pause);
    }
    return text;
}

std::optional<std::string> MessageQueue::tryPop(MESSAGE_TYPE type, std::chrono::milliseconds chunkPatience)
{
    std::string text;
    bool last = false;
    if (!receiveChunk(type, false, &text, &last))
        return std::nullopt;
    if (last)
        return text;
    text += pop(type, std::chrono::steady_clock::now() + chunkPatience);
    return text;
}

std::size_t MessageQueue::takeWaiting(MESSAGE_TYPE type, std::string* text, bool* last, std::size_t most)
{
    std::size_t taken = 0;
    *last = false;
    while (taken < most && !*last && receiveChunk(type, false, text, last))
        ++taken;
    return taken;
}

int MessageQueue::lastSender() const
{
    msqid_ds state{};
    if (::msgctl(static_cast<int>(identifier_), IPC_STAT, &state) != 0)
        return 0;
    return static_cast<int>(state.msg_lspid);
}

bool MessageQueue::isPrivateToCurrentUser() const
{
    msqid_ds state{};
    if (::msgctl(static_cast<int>(identifier_), IPC_STAT, &state) != 0)
        return false;
    const uid_t me = ::geteuid();
    return state.msg_perm.uid == me && state.msg_perm.cuid == me && (state.msg_perm.mode & 0077) == 0;
}

void MessageQueue::remove() noexcept
{
    if (identifier_ != -1)
        ::msgctl(static_cast<int>(identifier_), IPC_RMID, nullptr);
    // a creator, which holds its file's name, keeps the file for an exchange on a full disk
    if (creatorFile_ == -1 || !keepAsSpare(path_))
        ::unlink(path_.c_str());
    releaseName();
}

void MessageQueue::discard() noexcept
{
    if (identifier_ != -1)
        ::msgctl(static_cast<int>(identifier_), IPC_RMID, nullptr);
}

void removeMessageQueue(const std::string& path)
{
    if (path.find(MQ_PREFIX) == std::string::npos)
        return;
    try {
        MessageQueue(path, MessageQueue::OPEN).remove();
    } catch (...) {
        ::unlink(path.c_str());
    }
}

void removeMessageQueues(const std::string& folder)
{
    for (const auto& name : filesys::listFolderFiles(folder, true, false, false))
        removeMessageQueue(folder + "/" + name);
}

} // namespace ipc
