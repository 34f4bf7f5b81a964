#include "vaviravozor/src/CardWaits.h"

#include "base/json/JsonCommand.h"
#include "base/json/JsonParse.h"
#include "base/json/RestApi.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/CardActivity.h"
#include "base/text/Site.h"
#include "vaviravozor/front/CommandProcessing.h"

#include <algorithm>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds IDLE_LOOK{100};
constexpr std::chrono::milliseconds ASIDE_LOOK{20};

std::string siteOf(const std::string& origin)
{
    return origin.empty() ? std::string() : web_site::siteOf(origin);
}

} // namespace

json_api::CommandId commandIdOf(const std::string& uri, const std::string& data)
{
    const std::string_view prefix = rest_api::versions::V1;
    if (uri.compare(0, prefix.size(), prefix) == 0) {
        // a path names its command without reading the body, which may be megabytes
        const auto row = REST_API_TABLE.find(uri.substr(prefix.size()));
        return row == REST_API_TABLE.end() ? json_api::NONE : row->second;
    }
    try {
        return JsonCommand(data, "", uri).id;
    } catch (const std::exception&) {
        return json_api::NONE;
    }
}

bool mayReachCard(const std::string& uri, const std::string& data)
{
    const json_api::CommandId id = commandIdOf(uri, data);
    // Not the language switch, the forgetting of every session's secrets, the legacy and mode switches
    // or a session close: they reach the providers of other sessions, the one in a card wait among them.
    static constexpr json_api::CommandId noCard[] = {
        json_api::GET_VERSION,         json_api::SESSIONS_PING,       json_api::PLUGININFO,
        json_api::GET_SIGNER_PROPERTY, json_api::SET_SIGNER_PROPERTY, json_api::SESSIONS_OPEN,
        json_api::PROPERTIES_GET,      json_api::PROPERTIES_SET,      json_api::CRASH_INFO};
    return std::find(std::begin(noCard), std::end(noCard), id) == std::end(noCard);
}

CardWaits::CardWaits(const std::string& folder) : marker_(folder) {}

CardWaits::~CardWaits()
{
    {
        const std::lock_guard guard(siteMutex_);
        stop_ = true;
    }
    servingBegun_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::optional<BasicException> CardWaits::refusal(const std::string& origin, const std::string& uri,
                                                 const std::string& data) const
{
    const std::string site = siteOf(origin);
    const auto now = Clock::now();
    if (holds_.allows(site, now) || !mayReachCard(uri, data))
        return std::nullopt;
    const auto left = std::chrono::ceil<std::chrono::seconds>(holds_.heldUntil(site) - now);
    return BasicException(202,
                          orvex_signer::localization().message("QS-008021", std::to_string(left.count()).c_str()),
                          "");
}

CardWaits::Serving::Serving(CardWaits& waits, const std::string& origin) : waits_(waits)
{
    Served served{siteOf(origin), Clock::now(), waits.marker_.timeOuts()};
    // the request served beside the last card wait ends first
    const std::lock_guard aside(waits_.aside_);
    {
        const std::lock_guard guard(waits_.siteMutex_);
        waits_.serving_.push_back(std::move(served));
    }
    waits_.servingBegun_.notify_all();
}

CardWaits::Serving::~Serving()
{
    Served served;
    {
        const std::lock_guard guard(waits_.siteMutex_);
        served = std::move(waits_.serving_.back());
        waits_.serving_.pop_back();
    }
    const std::uint64_t during = waits_.marker_.timeOuts() - served.timeOuts;
    if (!waits_.serving_.empty()) {
        // the request this one was served within is not held back for this one's card
        const std::lock_guard guard(waits_.siteMutex_);
        waits_.serving_.back().nestedTimeOuts += during;
    }
    if (during > served.nestedTimeOuts)
        waits_.holds_.unanswered(served.site, Clock::now());
}

void CardWaits::serveAside(ServeAside serve)
{
    thread_ = std::thread([this, serve = std::move(serve)] { runAside(serve); });
}

std::optional<BasicException> CardWaits::asideRefusal(const std::string& requestText) const
{
    std::string origin, uri, data;
    try {
        const auto request = json_text::parse(requestText);
        origin = request.value("origin", std::string());
        uri = request.value("uri", std::string());
        data = request.value("data", std::string());
    } catch (const std::exception&) {
        return std::nullopt; // answered with the reader's error, as the loop answers it
    }
    return asideRefusal(origin, uri, data);
}

std::optional<BasicException> CardWaits::asideRefusal(const std::string& origin, const std::string& uri,
                                                      const std::string& data) const
{
    if (auto refused = refusal(origin, uri, data))
        return refused;
    if (!mayServeBeside(origin, uri, data))
        return mac::RequestProcessBusy(mac::RequestProcessBusy::Waiting::CARD);
    return std::nullopt;
}

bool CardWaits::mayServeBeside(const std::string& origin, const std::string& uri, const std::string& data) const
{
    bool ofTheWaitingSite;
    {
        const std::string site = siteOf(origin);
        const std::lock_guard guard(siteMutex_);
        ofTheWaitingSite = std::any_of(serving_.begin(), serving_.end(),
                                       [&site](const Served& served) { return served.site == site; });
    }
    // The waiting site's own requests wait for its request: a session it opens may replace the one in
    // use, whose provider is busy.
    // (an empty body is the front's own greeting, which switches the language the loop's request uses)
    return !ofTheWaitingSite && !data.empty() && !mayReachCard(uri, data);
}

bool CardWaits::runsLong(Clock::time_point now) const
{
    const std::lock_guard guard(siteMutex_);
    return !serving_.empty() && now - serving_.front().since >= ASIDE_GRACE;
}

bool CardWaits::stillBeside(Beside beside) const
{
    if (beside == Beside::CARD_WAIT)
        return cardWaitShown();
    const std::lock_guard guard(siteMutex_);
    return !serving_.empty();
}

void CardWaits::runAside(const ServeAside& serve)
{
    std::optional<Clock::time_point> waitingSince;
    while (!stop_) {
        // The loop's requests are what waits for a card or runs long: while it serves none, the thread
        // sleeps until it begins one.
        if (!cardWaitShown()) {
            std::unique_lock guard(siteMutex_);
            servingBegun_.wait(guard, [this] { return stop_ || !serving_.empty(); });
        }
        const auto now = Clock::now();
        if (!cardWaitShown())
            waitingSince.reset();
        else if (!waitingSince)
            waitingSince = now;
        const bool cardWait = waitingSince && now - *waitingSince >= ASIDE_GRACE;
        if (!cardWait && !runsLong(now)) {
            std::this_thread::sleep_for(waitingSince ? ASIDE_LOOK : IDLE_LOOK);
            continue;
        }
        {
            const std::lock_guard aside(aside_);
            // the loop may have gone on meanwhile: to a request that waits for no card, or to the next
            // request, which has not run long yet
            if (cardWait && cardWaitShown())
                serve(Beside::CARD_WAIT);
            else if (runsLong(Clock::now()))
                serve(Beside::LONG_REQUEST);
        }
        std::this_thread::sleep_for(ASIDE_LOOK);
    }
}
