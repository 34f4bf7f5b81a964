#include "vaviravozor/src/RequestLoop.h"

#include "base/errors/CommandErrors.h"
#include "base/fs/Folders.h"
#include "base/json/JsonParse.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "vaviravozor/front/CommandProcessing.h"
#include "vaviravozor/front/CoreBinding.h"
#include "vaviravozor/front/MessageQueue.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/RequestFront.h"
#include "vaviravozor/src/CardWaits.h"
#include "vaviravozor/src/WindowWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

namespace
{

constexpr std::chrono::microseconds POLL_INTERVAL{100'000};
// A queue's file appears just before its front sends the request: look again very soon.
constexpr std::chrono::microseconds PENDING_RETRY{200};

bool serverRuns()
{
    try {
        return process::isRunning(orvex_signer::hostPid());
    } catch (...) {
        return false;
    }
}

std::string errorAnswer(const BasicException& error)
{
    JsonAnswer answer;
    answer.error = BasicException(error.code(), error.what(), error.data());
    nlohmann::json body;
    to_json(body, answer);
    return json_text::dump(body);
}

// A text member taken out of the request instead of copied (the document to sign may be
// megabytes); any other value is read as before, errors and all.
std::string takeText(nlohmann::json& request, const char* key)
{
    const auto member = request.find(key);
    if (member != request.end() && member->is_string())
        return std::move(member->get_ref<std::string&>());
    return request.value(key, std::string());
}

// The answer to one request text of the front; the card waits, when given, are the loop's.
std::string answerRequest(const std::string& requestText, WindowWatch* watch, CardWaits* cards)
{
    try {
        auto request = json_text::parse(requestText);
        const std::string data = takeText(request, "data");
        const std::string origin = request.value("origin", std::string());
        const auto connection = mac::connectionOfRequest(request);
        std::string uri = request.value("uri", std::string());
        uri.erase(std::remove(uri.begin(), uri.end(), '\\'), uri.end());
        // Only the front, which sees the connection itself, may skip the check of the browser's
        // user; a queued request always names the browser's connection, which is checked again.
        if (connection.peer_port == 0)
            return errorAnswer(CommandIsForbidden(orvex_signer::localization().message("QS-008001"), 102));
        std::optional<CardWaits::Serving> serving;
        if (cards != nullptr) {
            if (const auto refused = cards->refusal(origin, uri, data))
                return errorAnswer(*refused);
            serving.emplace(*cards, origin);
        }
        std::optional<WindowWatch::Scope> watched;
        if (watch != nullptr)
            watched.emplace(*watch, connection);
        return orvex_signer::transmit(data, origin, &connection, uri, true).body;
    } catch (const std::exception& error) {
        return errorAnswer(BasicException(202, error.what(), ""));
    }
}

void removeQueueFiles(const std::string& folder)
{
    try {
        ipc::removeMessageQueues(folder);
    } catch (...) {
    }
}

// Wakes the loop as soon as a queue file appears; without it the loop polls.
class FolderWatch
{
  public:
    explicit FolderWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ != -1 && ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) == -1) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderWatch()
    {
        if (fd_ != -1)
            ::close(fd_);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    void wait(std::chrono::microseconds pause)
    {
        if (fd_ == -1) {
            std::this_thread::sleep_for(pause);
            return;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause);
        const timespec limit{static_cast<time_t>(seconds.count()),
                             static_cast<long>(std::chrono::nanoseconds(pause - seconds).count())};
        pollfd watched{fd_, POLLIN, 0};
        if (::ppoll(&watched, 1, &limit, nullptr) > 0) {
            char events[4096];
            while (::read(fd_, events, sizeof events) > 0) {
            }
        }
    }

  private:
    int fd_;
};

} // namespace

QueueVisit serveQueue(const std::string& path, WindowWatch* watch, CardWaits* cards)
{
    return serveQueueWith(path, [watch, cards](const std::string& text) { return answerRequest(text, watch, cards); });
}

QueueVisit serveQueueWith(const std::string& path, const std::function<std::string(const std::string&)>& answerOf)
{
    std::optional<ipc::MessageQueue> queue;
    try {
        queue.emplace(path, ipc::MessageQueue::OPEN);
    } catch (const std::exception&) {
        // A queue's file appears only after its queue, and its creator removes the queue before the
        // file: a file without a queue is being removed by its creator (or was left by one that
        // died, for the sweep at the next start). Removing it here could remove the file of the
        // next exchange that took the same name meanwhile.
        return QueueVisit::LEFTOVER;
    }
    if (!queue->isPrivateToCurrentUser())
        return QueueVisit::FOREIGN;

    std::optional<std::string> request;
    try {
        request = queue->tryPop(ipc::MessageQueue::REQUEST);
    } catch (const std::exception&) {
        queue->discard();
        return QueueVisit::IDLE;
    }
    if (!request)
        return queue->lastSender() == 0 ? QueueVisit::PENDING : QueueVisit::IDLE;

    const std::string answer = answerOf(*request);
    try {
        queue->push(answer, ipc::MessageQueue::ANSWER);
    } catch (...) {
        queue->discard();
    }
    return QueueVisit::SERVED;
}

void vaviravozor(const std::string& folder)
{
    FolderWatch watch(folder);
    WindowWatch windows;
    CardWaits cards(folder);
    // while the loop's request waits for a card, requests that need none are served beside it
    cards.serveAside([&cards](const std::string& path) {
        serveQueueWith(path, [&cards](const std::string& text) {
            if (const auto refused = cards.asideRefusal(text))
                return errorAnswer(*refused);
            return answerRequest(text, nullptr, nullptr);
        });
    });
    for (;;) {
        if (!serverRuns()) {
            removeQueueFiles(folder);
            return;
        }
        bool served = false, pending = false;
        try {
            for (const auto& name : filesys::listFolderFiles(folder, true, false, false)) {
                if (name.rfind(ipc::MQ_PREFIX, 0) != 0)
                    continue;
                const QueueVisit visit = serveQueue(folder + "/" + name, &windows, &cards);
                served = served || visit == QueueVisit::SERVED;
                pending = pending || visit == QueueVisit::PENDING;
            }
        } catch (...) {
            // the folder could not be listed: look again after the pause
        }
        if (!served)
            watch.wait(pending ? PENDING_RETRY : POLL_INTERVAL);
    }
}
