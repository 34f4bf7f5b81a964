#include "vaviravozor/src/RequestLoop.h"

#include "base/errors/CommandErrors.h"
#include "base/fs/Folders.h"
#include "base/json/JsonParse.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/CardActivity.h"
#include "base/system/Installation.h"
#include "base/text/Site.h"
#include "vaviravozor/front/CommandProcessing.h"
#include "vaviravozor/front/CoreBinding.h"
#include "vaviravozor/front/MessageQueue.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/RequestFront.h"
#include "vaviravozor/front/RequestProcessMark.h"
#include "vaviravozor/src/CardWaits.h"
#include "vaviravozor/src/IncomingRequests.h"
#include "vaviravozor/src/LoopWake.h"
#include "vaviravozor/src/SiteTurns.h"
#include "vaviravozor/src/WindowWatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::chrono::microseconds POLL_INTERVAL{100'000};
// At rest the loop sleeps until a queue file appears or the server may have gone, and looks at both
// this often in any case.
constexpr std::chrono::microseconds REST_LOOK{5'000'000};
// A queue's file appears just before its front sends the request, and a begun text's next chunk
// follows as soon as its sender sees room: look again very soon.
constexpr std::chrono::microseconds PENDING_RETRY{200};
// After a chunk, how long the loop only yields its processor before it sleeps between looks.
constexpr std::chrono::microseconds FLOWING{2'000};

bool serverRuns(LoopWake& wake)
{
    try {
        const std::uint32_t master = orvex_signer::hostPid();
        if (!process::isRunning(master))
            return false;
        wake.follow(master);
        return true;
    } catch (...) {
        return false;
    }
}

// The queue folder's mark names another request process: the installation was removed and made anew
// (a reinstallation) while this one was busy, and its server started the new one, which serves the
// folder now. Two processes serving one folder would each hold sessions, windows and the property file
// of their own, and this one runs the old installation's code.
//
// The mark is told by its file, not its path: when this process holds it, a folder whose mark file is
// gone or another file (the installation removed and made anew) is no longer this process's either, even
// before the new request process has started.
class FolderMark
{
  public:
    explicit FolderMark(const std::string& folder) : path_(front::requestProcessMarkPath(folder))
    {
        held_ = front::requestProcessOf(folder).pid == static_cast<std::uint32_t>(::getpid()) &&
                ::lstat(path_.c_str(), &file_) == 0;
    }
    bool servedByAnother(const std::string& folder) const
    {
        const auto mark = front::requestProcessOf(folder);
        if (mark.runs && mark.pid != 0 && mark.pid != static_cast<std::uint32_t>(::getpid()))
            return true;
        struct stat now{};
        return held_ && (::lstat(path_.c_str(), &now) != 0 || now.st_dev != file_.st_dev || now.st_ino != file_.st_ino);
    }

  private:
    std::string path_;
    bool held_ = false;
    struct stat file_{};
};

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

// The answer to one parsed request of the front; the card waits, when given, are the loop's.
std::string answerParsed(nlohmann::json& request, WindowWatch* watch, CardWaits* cards = nullptr)
{
    try {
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

// The answer to one request text of the front.
std::string answerRequest(const std::string& requestText, WindowWatch* watch)
{
    nlohmann::json request;
    try {
        request = json_text::parse(requestText);
    } catch (const std::exception& error) {
        return errorAnswer(BasicException(202, error.what(), ""));
    }
    return answerParsed(request, watch);
}

// An answer that cannot be sent removes the queue: the front then stops waiting.
void sendAnswer(ipc::MessageQueue& queue, const std::string& answer)
{
    try {
        queue.push(answer, ipc::MessageQueue::ANSWER);
    } catch (...) {
        queue.discard();
    }
}

void removeQueueFiles(const std::string& folder)
{
    try {
        ipc::removeMessageQueues(folder);
    } catch (...) {
    }
}

} // namespace

QueueVisit serveQueue(const std::string& path, WindowWatch* watch)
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

    sendAnswer(*queue, answerRequest(*request, watch));
    return QueueVisit::SERVED;
}

namespace
{

// A whole request, read and parsed, waiting for its site's turn.
struct Waiting {
    ipc::MessageQueue queue;
    nlohmann::json request;
    std::string site;
    std::size_t size = 0;
};

// The large whole requests' texts held.
std::size_t largeHeld(const std::list<Waiting>& waiting)
{
    std::size_t held = 0;
    for (const auto& request : waiting)
        if (request.size >= IncomingRequests::LARGE_TEXT)
            held += request.size;
    return held;
}

// Parses the texts that arrived whole; one that cannot be read is answered at once. The reading counts
// as the site's time.
void parseArrived(IncomingRequests& incoming, SiteTurns& turns, std::list<Waiting>& waiting)
{
    for (auto& whole : incoming.takeWhole()) {
        const auto started = Clock::now();
        try {
            Waiting parsed{std::move(whole.queue), json_text::parse(whole.text), {}, whole.text.size()};
            whole.text = std::string();
            parsed.site = web_site::siteOf(parsed.request.value("origin", std::string()));
            turns.charge(parsed.site, Clock::now() - started, Clock::now());
            waiting.push_back(std::move(parsed));
        } catch (const std::exception& error) {
            sendAnswer(whole.queue, errorAnswer(BasicException(202, error.what(), "")));
        }
    }
}

// What the loop reads and orders, shared with the thread that serves requests beside a card wait:
// whoever holds the mutex reads the queues; the loop lets go of it while it serves a request.
struct LoopState {
    explicit LoopState(const std::string& folder) : incoming(folder), mark(folder) {}
    std::mutex mutex;
    IncomingRequests incoming;
    SiteTurns turns;
    std::list<Waiting> waiting;
    const FolderMark mark;
    // another request process holds the folder's mark: this one reads and answers nothing more
    bool servedByAnother = false;
};

// False once another request process holds the folder's mark (and from then on): this one must read and
// answer nothing more. The requests it read but did not begin are then let go of, unanswered and never
// run: their queues are removed, so that their fronts stop waiting at once.
bool stillServes(LoopState& state, const std::string& folder)
{
    if (!state.servedByAnother && state.mark.servedByAnother(folder)) {
        state.servedByAnother = true;
        for (auto& request : state.waiting)
            request.queue.discard();
        state.waiting.clear();
    }
    return !state.servedByAnother;
}

// The one place where this process reads its queues, from the loop and from beside a card wait alike:
// what arrived is read and parsed into the waiting requests. Nothing when stillServes() says no (looked
// at before every look: two readers of one queue would each take a part of its request's messages).
std::optional<IncomingRequests::Look> readQueues(LoopState& state, const std::string& folder, bool relist)
{
    if (!stillServes(state, folder))
        return std::nullopt;
    const auto look = state.incoming.look(relist, largeHeld(state.waiting));
    parseArrived(state.incoming, state.turns, state.waiting);
    return look;
}

// Takes the claim of a request taken out of the waiting ones: false when its front took the claim
// back (it answered busy), and the request is never run.
bool claim(Waiting& request)
{
    try {
        return request.queue.withdraw(ipc::MessageQueue::CLAIM);
    } catch (const std::exception&) {
        return false;
    }
}

// The requests being served on the loop's thread: the loop's own, and those served between the items of
// a long one (between_items), which nest. Each site has at most one of them: its next requests wait for it.
struct Nesting {
    LoopState& state;
    WindowWatch& windows;
    CardWaits& cards;
    const std::string& folder;
    const std::thread::id loop = std::this_thread::get_id();
    std::vector<std::string> sites;
    // when the waiting requests were last looked at between items (or the last request began)
    Clock::time_point lastLook{};
};

// The lightest site's waiting request that passes the test; among requests of equally light sites, the one
// that arrived first. The end when none does.
template <class Test> std::list<Waiting>::iterator lightest(LoopState& state, const Test& test)
{
    const auto now = Clock::now();
    auto next = state.waiting.end();
    for (auto it = state.waiting.begin(); it != state.waiting.end(); ++it)
        if (test(*it) && (next == state.waiting.end() ||
                          state.turns.weight(it->site, now) < state.turns.weight(next->site, now)))
            next = it;
    return next;
}

// Serves one request taken out of the waiting ones, with the state's mutex let go of meanwhile.
void serveTaken(Nesting& nesting, std::unique_lock<std::mutex>& held, std::list<Waiting>::iterator next)
{
    LoopState& state = nesting.state;
    Waiting served = std::move(*next);
    state.waiting.erase(next);
    if (!claim(served))
        return;
    held.unlock();
    const auto started = Clock::now();
    {
        nesting.sites.push_back(served.site);
        const struct Ended {
            std::vector<std::string>& sites;
            ~Ended() { sites.pop_back(); }
        } ended{nesting.sites};
        nesting.lastLook = started;
        sendAnswer(served.queue, answerParsed(served.request, &nesting.windows, &nesting.cards));
    }
    held.lock();
    state.turns.charge(served.site, Clock::now() - started, Clock::now());
}

// Serves the waiting request whose site's turn it is.
void serveNext(Nesting& nesting, std::unique_lock<std::mutex>& held)
{
    serveTaken(nesting, held, lightest(nesting.state, [](const Waiting&) { return true; }));
}

const std::string& textMember(const nlohmann::json& request, const char* key)
{
    static const std::string none;
    const auto member = request.find(key);
    return member != request.end() && member->is_string() ? member->get_ref<const std::string&>() : none;
}

// While the loop's request waits for a card or runs long: the requests that arrived meanwhile and may run
// beside it are served; the others are refused beside a card wait (busy naming the card, or their site's
// hold) and stay in turn beside a long request, unless their site is held back from the cards.
void serveBeside(LoopState& state, CardWaits& cards, const std::string& folder, CardWaits::Beside beside)
{
    const std::lock_guard held(state.mutex);
    if (!readQueues(state, folder, true))
        return;
    for (auto it = state.waiting.begin(); it != state.waiting.end() && cards.stillBeside(beside);) {
        if (!stillServes(state, folder))
            return;
        const auto& origin = textMember(it->request, "origin");
        const auto& uri = textMember(it->request, "uri");
        const auto& data = textMember(it->request, "data");
        auto refused = cards.refusal(origin, uri, data);
        if (!refused && !cards.mayServeBeside(origin, uri, data)) {
            if (beside == CardWaits::Beside::LONG_REQUEST) {
                ++it;
                continue;
            }
            refused = mac::RequestProcessBusy(mac::RequestProcessBusy::Waiting::CARD);
        }
        Waiting served = std::move(*it);
        it = state.waiting.erase(it);
        if (!claim(served))
            continue;
        if (refused) {
            sendAnswer(served.queue, errorAnswer(*refused));
            continue;
        }
        const auto started = Clock::now();
        sendAnswer(served.queue, answerParsed(served.request, nullptr));
        state.turns.charge(served.site, Clock::now() - started, Clock::now());
    }
}

// How often the waiting requests are looked at between the items of a long request, and how long a
// request runs before the first look.
constexpr auto BETWEEN_ITEMS_LOOK = std::chrono::milliseconds(100);
// Requests served within one another at most: a deeper one's items run on without a look.
constexpr std::size_t MOST_NESTED = 8;

// Whether a request may be served between the items of another site's request: not the front's greeting
// nor the language switch, which would switch the language of the running request's answer, nor the
// forgetting of every session's secrets, which would take the running request's PIN from it.
bool mayServeBetweenItems(const Waiting& request)
{
    const auto& data = textMember(request.request, "data");
    if (data.empty())
        return false;
    const auto id = commandIdOf(textMember(request.request, "uri"), data);
    return id != json_api::SET_LANGUAGE && id != json_api::FORGET_ALL_SECRETS;
}

// Called by the core library between two items of the request being served (on the loop's thread): the
// requests of other sites that wait now are served, one of each site, lightest site first, each as the loop
// serves one (its site's card hold, its front's claim, its windows), and each may itself be long and serve
// others between its items. The running requests' sites wait for their own: their next requests stay in turn.
void serveWaitingBetweenItems(Nesting& nesting)
{
    const auto now = Clock::now();
    if (now - nesting.lastLook < BETWEEN_ITEMS_LOOK)
        return;
    nesting.lastLook = now;
    std::unique_lock held(nesting.state.mutex);
    if (!readQueues(nesting.state, nesting.folder, true))
        return;
    // one request of each site at a look, so that a site that floods requests holds the running one up by
    // one request per look
    std::vector<std::string> served;
    const auto mayServe = [&nesting, &served](const Waiting& request) {
        const auto among = [&request](const std::vector<std::string>& sites) {
            return std::find(sites.begin(), sites.end(), request.site) != sites.end();
        };
        return !among(nesting.sites) && !among(served) && mayServeBetweenItems(request);
    };
    // those waiting now, not those that arrive while they are served: the running request goes on
    for (std::size_t left = nesting.state.waiting.size(); left > 0; --left) {
        if (!stillServes(nesting.state, nesting.folder))
            return;
        const auto next = lightest(nesting.state, mayServe);
        if (next == nesting.state.waiting.end())
            return;
        served.push_back(next->site);
        serveTaken(nesting, held, next);
    }
}

// The call the core library makes: on the loop's thread only, within a request the loop serves, and never
// letting anything escape into the library's code.
void serveBetweenItemsCall(void* context)
{
    Nesting& nesting = *static_cast<Nesting*>(context);
    if (std::this_thread::get_id() != nesting.loop || nesting.sites.empty() ||
        nesting.sites.size() >= MOST_NESTED)
        return;
    try {
        serveWaitingBetweenItems(nesting);
    } catch (...) {
        // the running request goes on; the requests not served wait in turn
    }
}

} // namespace

void vaviravozor(const std::string& folder)
{
    LoopWake wake(folder, orvex_signer::installPath());
    WindowWatch windows;
    LoopState state(folder);
    auto& waiting = state.waiting;
    CardWaits cards(folder);
    // while the loop's request waits for a card or runs long, requests that need neither are served beside it
    cards.serveAside(
        [&state, &cards, &folder](CardWaits::Beside beside) { serveBeside(state, cards, folder, beside); });
    // and between its items, other sites' requests of any kind
    Nesting nesting{state, windows, cards, folder};
    orvex_signer::serveBetweenItems(serveBetweenItemsCall, &nesting);
    const struct StopBetweenItems {
        ~StopBetweenItems() { orvex_signer::serveBetweenItems(nullptr, nullptr); }
    } stopBetweenItems;
    std::unique_lock held(state.mutex);
    auto serverSeen = Clock::now() - POLL_INTERVAL;
    auto listed = serverSeen;
    auto lastArrival = serverSeen;
    LoopWake::Woken woken{true, true};
    for (;;) {
        auto now = Clock::now();
        if (woken.server || now - serverSeen >= (wake.watchesServer() ? REST_LOOK : POLL_INTERVAL)) {
            if (!serverRuns(wake)) {
                removeQueueFiles(folder);
                return;
            }
            serverSeen = now;
        }
        // the folder is listed when it changed, and now and then in case a new file was missed
        const bool relist = woken.folder || !wake.watchesFolder() || now - listed >= REST_LOOK;
        if (relist)
            listed = now;
        // the queue files are the new request process's: left to it
        const auto read = readQueues(state, folder, relist);
        if (!read)
            return;
        const auto& look = *read;
        if (!waiting.empty()) {
            serveNext(nesting, held);
            woken = wake.wait(std::chrono::microseconds(0));
            continue;
        }
        now = Clock::now();
        if (look.arrived)
            lastArrival = now;
        std::chrono::microseconds pause =
            wake.watchesFolder() && wake.watchesServer() ? REST_LOOK : POLL_INTERVAL;
        if (look.arrived)
            pause = std::chrono::microseconds(0);
        else if (look.flowing && now - lastArrival < FLOWING) {
            // the next chunk of a flowing text is usually microseconds away: a sleep, however short,
            // costs a timer's wake-up and a turn in a busy machine's run queue
            std::this_thread::yield();
            pause = std::chrono::microseconds(0);
        } else if (look.flowing || look.pending)
            pause = PENDING_RETRY;
        held.unlock();
        woken = wake.wait(pause);
        held.lock();
    }
}
