#include "vaviravozor/src/CardWaits.h"

#include "base/fs/tests/TestSupport.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/CardActivity.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

namespace
{

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr char EVIL[] = "https://evil.example";
constexpr char EVIL_OTHER_NAME[] = "https://a.evil.example:8443";
constexpr char BANK[] = "https://bank.example";

// A request text as the front writes it.
std::string request(const std::string& origin, const std::string& uri, const std::string& data = R"({"params":{}})")
{
    return nlohmann::json{{"data", data}, {"origin", origin}, {"port", 1}, {"uri", uri}}.dump();
}

// A card call of the request process (a process of its own, as the core library's copy of the marker is
// not the program's) that lasts its time limit.
void cardCallThatTimesOut(const std::string& folder)
{
    const pid_t child = ::fork();
    if (child == 0) {
        card_activity::showIn(folder);
        {
            const CardActivity answered(std::chrono::hours(1));
        }
        {
            const CardActivity silent(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::_exit(card_activity::timeOutsIn(folder) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the time-out was not counted once";
}

} // namespace

// Only the core's entry commands that touch no session's provider are known to reach no card; a request
// that cannot be read may reach one.
TEST(CardRequests, OnlyTheEntryCommandsThatTouchNoSessionReachNoCard)
{
    const struct {
        const char* uri;
        const char* data;
        bool card;
    } cases[] = {
        {"/v1/session/open", "", false},
        {"/v1/session/ping", "", false},
        {"/v1/properties/get", "", false},
        {"/v1/properties/set", "", false},
        {"/v1/info", "", false},
        {"/v1/crash/info", "", false},
        {"/", R"({"id":1,"params":{}})", false},
        {"/", R"({"id":6,"params":{}})", false},
        {"/v1/keystores/list", "", true},
        {"/v1/digest/get", "", true},
        {"/v1/session/close", "", true}, // it clears the session's provider
        {"/", R"({"id":17,"params":{}})", true}, // every session's secrets
        {"/", R"({"id":4,"params":{}})", true},  // the language the running command uses
        {"/v1/no/such/path", "", true},
        {"/", "not json", true},
        {"/", R"({"params":{}})", true},
    };
    for (const auto& row : cases)
        EXPECT_EQ(mayReachCard(row.uri, row.data), row.card) << row.uri << ' ' << row.data;
}

// The card waits' back-off: the first wait out of the card's limit holds the site for half a minute, and
// each further one after the hold (a minute of waiting on the card later) doubles it, up to half an hour;
// waits ten minutes apart start anew.
TEST(CardRequests, EachFurtherCardTimeOutHoldsTheSiteLonger)
{
    toolkit::WindowBackOff holds(1, CardWaits::REPEAT_WINDOW);
    const auto start = Clock::now();
    holds.unanswered(EVIL, start);
    EXPECT_EQ(holds.heldUntil(EVIL_OTHER_NAME), start + toolkit::WindowBackOff::FIRST_HOLD);
    EXPECT_TRUE(holds.allows(BANK, start));

    auto now = start + toolkit::WindowBackOff::FIRST_HOLD;
    Clock::duration hold = toolkit::WindowBackOff::FIRST_HOLD;
    for (int repeat = 0; repeat < 8; ++repeat) {
        EXPECT_TRUE(holds.allows(EVIL, now)) << repeat;
        now += seconds(61); // the page asks at once, and its card call lasts the card's limit
        holds.unanswered(EVIL, now);
        hold = std::min<Clock::duration>(hold * 2, toolkit::WindowBackOff::LONGEST_HOLD);
        EXPECT_EQ(holds.heldUntil(EVIL), now + hold) << repeat;
        now += hold;
    }
    EXPECT_EQ(hold, Clock::duration(toolkit::WindowBackOff::LONGEST_HOLD));
    holds.unanswered(EVIL, now + CardWaits::REPEAT_WINDOW + seconds(1));
    EXPECT_EQ(holds.heldUntil(EVIL), now + CardWaits::REPEAT_WINDOW + seconds(1) + toolkit::WindowBackOff::FIRST_HOLD);
}

// A site whose request waited out a card's limit is refused its card requests at once, under every name
// of the site, and told for how long; what needs no card it still gets, and other sites are not held.
TEST(CardWaitsTest, ASiteWhoseCardTimedOutIsHeldBackFromTheCards)
{
    const testsupport::TempFolder folder;
    CardWaits waits(folder.path());
    {
        const CardWaits::Serving answered(waits, BANK);
    }
    {
        const CardWaits::Serving serving(waits, EVIL);
        cardCallThatTimesOut(folder.path());
    }
    const auto refused = waits.refusal(EVIL_OTHER_NAME, "/v1/keystores/list", "");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->code(), 202);
    const std::string told = refused->what();
    EXPECT_TRUE(told == orvex_signer::localization().message("QS-008021", "30") ||
                told == orvex_signer::localization().message("QS-008021", "29"))
        << told;
    EXPECT_FALSE(waits.refusal(EVIL, "/v1/session/open", "").has_value());
    EXPECT_FALSE(waits.refusal(BANK, "/v1/keystores/list", "").has_value());
    // the text beside the loop's card wait is the same
    const auto aside = waits.asideRefusal(request(EVIL, "/v1/keys/list"));
    ASSERT_TRUE(aside.has_value());
    EXPECT_EQ(std::string(aside->what()).substr(0, 40), told.substr(0, 40));
}

// Beside the loop's card wait, another site's requests that need no card are left to be served; those
// that need one, and every request of the waiting site, are answered busy naming the card.
TEST(CardWaitsTest, BesideACardWaitOnlyOtherSitesRequestsThatNeedNoCardAreServed)
{
    const testsupport::TempFolder folder;
    CardWaits waits(folder.path());
    const std::string busy = orvex_signer::localization().message("QS-008020");
    {
        const CardWaits::Serving serving(waits, EVIL);
        EXPECT_FALSE(waits.asideRefusal(request(BANK, "/v1/session/open")).has_value());
        EXPECT_FALSE(waits.asideRefusal(request(BANK, "/v1/properties/get")).has_value());
        for (const auto& text : {request(BANK, "/v1/keystores/list"), request(BANK, "/v1/session/close"),
                                 request(EVIL_OTHER_NAME, "/v1/session/open"), request(BANK, "/v1/info", "")}) {
            const auto refused = waits.asideRefusal(text);
            ASSERT_TRUE(refused.has_value()) << text;
            EXPECT_EQ(refused->code(), 202);
            EXPECT_EQ(refused->what(), busy) << text;
        }
        // a text that is not a request is answered by the loop's reader, with its error
        EXPECT_FALSE(waits.asideRefusal("not json").has_value());
    }
    // once the loop's request is over, the site is no longer the waiting one (nor held: no time-out)
    EXPECT_FALSE(waits.asideRefusal(request(EVIL, "/v1/session/open")).has_value());
    EXPECT_FALSE(waits.refusal(EVIL, "/v1/keystores/list", "").has_value());
}
