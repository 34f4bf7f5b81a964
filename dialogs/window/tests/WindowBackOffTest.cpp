#include "dialogs/window/tests/ScriptedDialogTest.h"

#include "dialogs/auth/AuthenticationDialogs.h"
#include "dialogs/window/Panels.h"
#include "dialogs/toolkit/WindowBackOff.h"

#include "base/errors/CommandErrors.h"
#include "provider/errors/ProviderErrors.h"

#include <functional>

namespace
{

using toolkit::WindowBackOff;
using std::chrono::seconds;
using Clock = WindowBackOff::Clock;

const Clock::time_point START = Clock::now();
constexpr char SITE[] = "https://evil.example";
constexpr char BANK[] = "https://bank.example";

Clock::time_point at(seconds offset)
{
    return START + offset;
}

// The third unanswered window in a row holds the site back for a while that doubles with each further
// one; the site is served again once the while is over.
TEST(WindowBackOffRule, TheThirdUnansweredWindowHoldsTheSiteBackLongerEachTime)
{
    WindowBackOff backOff;
    backOff.unanswered(SITE, at(seconds(0)));
    backOff.unanswered(SITE, at(seconds(1)));
    EXPECT_TRUE(backOff.allows(SITE, at(seconds(2))));
    backOff.unanswered(SITE, at(seconds(2)));
    EXPECT_FALSE(backOff.allows(SITE, at(seconds(3))));
    EXPECT_EQ(backOff.heldUntil(SITE), at(seconds(2) + WindowBackOff::FIRST_HOLD));
    // other sites are not held back
    EXPECT_TRUE(backOff.allows(BANK, at(seconds(3))));
    EXPECT_TRUE(backOff.allows("", at(seconds(3))));

    // at the end of each hold one window, cancelled again: the hold doubles up to its longest
    auto now = at(seconds(2)) + WindowBackOff::FIRST_HOLD;
    auto hold = std::chrono::duration_cast<Clock::duration>(WindowBackOff::FIRST_HOLD);
    for (int repeat = 0; repeat < 12; ++repeat) {
        EXPECT_FALSE(backOff.allows(SITE, now - seconds(1))) << repeat;
        EXPECT_TRUE(backOff.allows(SITE, now)) << repeat;
        backOff.unanswered(SITE, now);
        hold = std::min<Clock::duration>(hold * 2, WindowBackOff::LONGEST_HOLD);
        EXPECT_EQ(backOff.heldUntil(SITE), now + hold) << repeat;
        now += hold;
    }
    EXPECT_EQ(hold, std::chrono::duration_cast<Clock::duration>(WindowBackOff::LONGEST_HOLD));
}

// One cancel by mistake, or a few far apart, never holds a site back; an answered window forgets the row.
TEST(WindowBackOffRule, AnsweredOrSpacedWindowsDoNotHoldTheSiteBack)
{
    WindowBackOff backOff;
    backOff.unanswered(BANK, at(seconds(0)));
    backOff.unanswered(BANK, at(seconds(10)));
    backOff.answered(BANK);
    backOff.unanswered(BANK, at(seconds(20)));
    backOff.unanswered(BANK, at(seconds(30)));
    EXPECT_TRUE(backOff.allows(BANK, at(seconds(31))));

    // each more than a minute after the last: every one starts a new row
    for (int minute = 1; minute <= 5; ++minute)
        backOff.unanswered(SITE, at(seconds(61 * minute)));
    EXPECT_TRUE(backOff.allows(SITE, at(seconds(61 * 5 + 1))));

    // a row lapses a minute after its hold ended
    for (int i = 0; i < 3; ++i)
        backOff.unanswered(BANK, at(seconds(100 + i)));
    const auto held = backOff.heldUntil(BANK);
    backOff.unanswered(BANK, held + WindowBackOff::REPEAT_WINDOW + seconds(1));
    EXPECT_TRUE(backOff.allows(BANK, held + WindowBackOff::REPEAT_WINDOW + seconds(2)));
}

// However many sites a page frames, the record stays bounded, and the newest row is kept.
TEST(WindowBackOffRule, TheRecordOfSitesIsBounded)
{
    WindowBackOff backOff;
    for (std::size_t i = 0; i < 3 * WindowBackOff::MOST_SITES; ++i)
        backOff.unanswered("https://evil" + std::to_string(i) + ".example", at(seconds(0)) + std::chrono::milliseconds(i));
    for (int i = 0; i < 3; ++i)
        backOff.unanswered(SITE, at(seconds(10)));
    EXPECT_FALSE(backOff.allows(SITE, at(seconds(11))));
}

// A page framing a new subdomain for each window still meets its site's back-off; names under a public
// suffix (a hosting provider's) are sites of their own.
TEST(WindowBackOffRule, TheSubdomainsOfOneSiteShareItsRow)
{
    WindowBackOff backOff;
    backOff.unanswered("https://a1.evil.example", at(seconds(0)));
    backOff.unanswered("https://a2.evil.example:8443", at(seconds(1)));
    backOff.unanswered("http://evil.example", at(seconds(2)));
    EXPECT_FALSE(backOff.allows("https://a3.evil.example", at(seconds(3))));
    EXPECT_FALSE(backOff.allows(SITE, at(seconds(3))));
    EXPECT_TRUE(backOff.allows("https://evil.example.co.uk", at(seconds(3))));

    backOff.unanswered("https://a.github.io", at(seconds(0)));
    backOff.unanswered("https://a.github.io", at(seconds(1)));
    backOff.unanswered("https://b.github.io", at(seconds(2)));
    EXPECT_TRUE(backOff.allows("https://a.github.io", at(seconds(3))));
    EXPECT_TRUE(backOff.allows("https://b.github.io", at(seconds(3))));

    // an answer on any name of the site forgets its row
    backOff.answered("https://www.evil.example");
    EXPECT_TRUE(backOff.allows("https://a3.evil.example", at(seconds(3))));
}

using WindowBackOffTest = ScriptedDialogTest;

// A held-back site's panels, questions, certificate viewers and PIN windows are refused at once with
// WindowsHeldBack, which tells them from the user's cancel and names the site and the seconds left,
// without a window; another site's windows show meanwhile.
TEST_F(WindowBackOffTest, AHeldBackSiteGetsNoWindowAndAnotherSiteDoes)
{
    scripted->addPanelAnswers({s::cancel(), s::cancel(), s::cancel(), s::choose("/home/u/x")});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(selectFolder("", "T", SITE), "");
    EXPECT_EQ(scripted->transcript().size(), 3u);

    const auto expectHeld = [](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "not refused";
        } catch (const WindowsHeldBack& held) {
            EXPECT_EQ(held.code(), 393);
            const auto seconds = std::stoll(held.data());
            EXPECT_GT(seconds, 0);
            EXPECT_LE(seconds, WindowBackOff::FIRST_HOLD.count());
            EXPECT_NE(std::string(held.what()).find("evil.example"), std::string::npos) << held.what();
        }
    };
    expectHeld([] { selectFolder("", "T", SITE); });
    expectHeld([] { selectFile(false, "T", {}, "a.txt", "", true, true, "https://www.evil.example:8443"); });
    expectHeld([] { questionDialog("Allow?", "", SITE); });
    expectHeld([] { showCertificateInfo({0x30, 0x00}, SITE); });
    expectHeld([] { pinDialog({"T", "T (1)", SITE}, [](std::wstring_view) {}); });
    EXPECT_EQ(scripted->transcript().size(), 3u) << "a window showed for a held-back site";

    EXPECT_EQ(selectFolder("", "T", BANK), "/home/u/x");
    EXPECT_EQ(scripted->transcript().size(), 4u);

    // the user lifts the holds: the site's windows show again
    toolkit::windowBackOff().liftAll();
    scripted->addPanelAnswers({s::choose("/home/u/y")});
    EXPECT_EQ(selectFolder("", "T", SITE), "/home/u/y");
}

// The held sites are told with the end of their holds; a hold that began or was lifted changes the
// generation by which they are shown elsewhere.
TEST(WindowBackOffRule, HoldsAreToldAndLifted)
{
    WindowBackOff backOff;
    const auto before = backOff.generation();
    for (int i = 0; i < 3; ++i)
        backOff.unanswered("https://www.evil.example", at(seconds(i)));
    backOff.unanswered(BANK, at(seconds(3)));
    EXPECT_NE(backOff.generation(), before);
    const auto holds = backOff.holds(at(seconds(4)));
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(holds[0].site, "evil.example");
    EXPECT_EQ(holds[0].until, at(seconds(2) + WindowBackOff::FIRST_HOLD));
    EXPECT_TRUE(backOff.holds(at(seconds(2) + WindowBackOff::FIRST_HOLD)).empty());

    const auto held = backOff.generation();
    backOff.liftAll();
    EXPECT_NE(backOff.generation(), held);
    EXPECT_TRUE(backOff.allows(SITE, at(seconds(4))));
    EXPECT_TRUE(backOff.holds(at(seconds(4))).empty());
    // the rows went too: one more cancel starts a new row
    backOff.unanswered(SITE, at(seconds(5)));
    EXPECT_TRUE(backOff.allows(SITE, at(seconds(6))));
}

// The PIN window's cancel counts as the panels' does; an answered one forgets the site's row.
TEST_F(WindowBackOffTest, PinWindowsCountAndAnAnswerForgets)
{
    scripted->addWindowSteps({s::pressEscape(), s::pressEscape(), s::type("1234"), s::pressReturn(),
                              s::pressEscape(), s::pressEscape()});
    for (int i = 0; i < 2; ++i)
        EXPECT_THROW(pinDialog({"T", "T (1)", BANK}, [](std::wstring_view) {}), FunctionCanceled);
    std::wstring pin;
    pinDialog({"T", "T (1)", BANK}, [&](std::wstring_view value) { pin = value; });
    EXPECT_EQ(pin, L"1234");
    for (int i = 0; i < 2; ++i)
        EXPECT_THROW(pinDialog({"T", "T (1)", BANK}, [](std::wstring_view) {}), FunctionCanceled);
    EXPECT_TRUE(toolkit::windowBackOff().allows(BANK, Clock::now()));
}

} // namespace
