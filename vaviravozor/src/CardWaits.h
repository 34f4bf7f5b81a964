#pragma once

#include "base/errors/BasicException.h"
#include "base/json/CommandId.h"
#include "base/system/CardActivity.h"
#include "dialogs/toolkit/WindowBackOff.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The request process serves one request at a time, and a card or token that stops answering holds it
// up to the card's time limit, a minute; a large document keeps the processor as long. Three things keep
// one site's silent card or long request from holding the others:
// - while the loop's request waits for a card, requests that reach no card (session open, ping,
//   properties, information) are served beside it, and the others are answered busy at once, naming
//   the card as what the process waits for;
// - while the loop's request has run for a while, whatever it waits for, those requests are served
//   beside it as well; the others stay in turn behind it;
// - a site whose request waited out a card's time limit reaches no card for a while, as a site whose
//   windows go unanswered gets no window: its card requests are answered at once with the hold and its
//   end, so a page cannot keep the process waiting by asking again. The hold starts with the first such
//   wait and doubles with each further one (each within ten minutes of the last hold's end), up to
//   half an hour; a site's subdomains, schemes and ports are one site.
class CardWaits
{
  public:
    // Card waits further apart than this (after the end of the last hold) start a new row.
    static constexpr std::chrono::seconds REPEAT_WINDOW{10 * 60};
    // How long the loop's request must have been waiting for a card, or running at all, before requests
    // are served beside it: a card that answers takes well under a second per command, and so do most
    // requests.
    static constexpr std::chrono::milliseconds ASIDE_GRACE{1000};

    // What the loop's request is found doing when requests are served beside it.
    enum class Beside {
        CARD_WAIT,    // waiting for a card: the requests that cannot be served beside are answered busy
        LONG_REQUEST, // running long: the requests that cannot be served beside stay in turn
    };

    // Answers the requests that arrived beside the loop's request (with asideRefusal or served), or
    // leaves those that may not be served beside a long request in turn.
    using ServeAside = std::function<void(Beside)>;

    // folder: the queue folder, where this process shows its card calls.
    explicit CardWaits(const std::string& folder);
    ~CardWaits();
    CardWaits(const CardWaits&) = delete;
    CardWaits& operator=(const CardWaits&) = delete;

    // The refusal of a request that may reach a card while its site is held back from the cards.
    std::optional<BasicException> refusal(const std::string& origin, const std::string& uri,
                                          const std::string& data) const;

    // One request served by the loop, or between the items of a request it serves (Servings then nest,
    // innermost last): requests served beside them are of other sites, and when one of its own card calls
    // (not those of a request served between its items) lasted the card's time limit its site is held
    // back from the cards.
    class Serving
    {
      public:
        Serving(CardWaits& waits, const std::string& origin);
        ~Serving();
        Serving(const Serving&) = delete;
        Serving& operator=(const Serving&) = delete;

      private:
        CardWaits& waits_;
    };

    // The refusal of a request text taken beside the loop's card wait: the hold of its site, or busy
    // when it may not be served beside (mayServeBeside); none when it may.
    std::optional<BasicException> asideRefusal(const std::string& requestText) const;
    std::optional<BasicException> asideRefusal(const std::string& origin, const std::string& uri,
                                               const std::string& data) const;
    // Whether a request may run beside the loop's request: it reaches no card, is of another site than
    // the requests being served and is not the front's greeting.
    bool mayServeBeside(const std::string& origin, const std::string& uri, const std::string& data) const;
    // Whether requests may still be served beside the loop's request as found: its card wait is still
    // shown, or it still runs.
    bool stillBeside(Beside beside) const;

    // Starts the thread that, while the loop's request waits for a card or has run longer than
    // ASIDE_GRACE, has the requests that arrived meanwhile answered; it ends with this object.
    void serveAside(ServeAside serve);

    // Whether this process's card wait is shown now: through the marker file the folder had when this
    // object was made, so that the card waits of a request process of a new installation at the same
    // place are not taken for this one's.
    bool cardWaitShown() const { return marker_.shown(); }

    // The back-off of card waits (for the tests).
    const toolkit::WindowBackOff& holds() const { return holds_; }

  private:
    void runAside(const ServeAside& serve);

    const card_activity::Watch marker_;
    toolkit::WindowBackOff holds_{1, REPEAT_WINDOW};
    // Whether the loop's request has run for the grace, as seen now.
    bool runsLong(std::chrono::steady_clock::time_point now) const;

    // Held by the thread beside the loop while it serves a request, and taken by the loop before each
    // request, so that only the loop's card wait or long request has requests served beside it.
    std::mutex aside_;
    mutable std::mutex siteMutex_;
    // the requests being served, the loop's first and those served between its items after it
    struct Served {
        std::string site;
        std::chrono::steady_clock::time_point since;
        std::uint64_t timeOuts;           // the marker's count when it began
        std::uint64_t nestedTimeOuts = 0; // counted while requests served between its items ran
    };
    std::vector<Served> serving_;
    std::condition_variable servingBegun_; // told when the loop begins a request
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The command a request names: by its REST path, else by its body; NONE when it names none that is known or
// cannot be read.
json_api::CommandId commandIdOf(const std::string& uri, const std::string& data);

// Whether a request may reach a card or a token: every command but those of the core library's entry
// that touch no session (version, ping, information, properties, session open, crash summary). A request
// that cannot be read may.
bool mayReachCard(const std::string& uri, const std::string& data);
