// The request loop's two threads: while the loop's request waits for a card, the requests that need none
// are served beside it; and nothing at all once another request process holds the folder. Also run under
// ThreadSanitizer: the stand-in core's session open writes the module paths that its waiting request reads,
// as the core's do.
#include "vaviravozor/src/RequestLoop.h"

#include "RequestLoopSupport.h"
#include "TestInstallation.h"
#include "base/l10n/SignerTexts.h"
#include "vaviravozor/front/CoreBinding.h"
#include "vaviravozor/front/RequestProcessMark.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using ipc::MessageQueue;
using namespace loop_support;

namespace
{

class RequestLoopTest : public ::testing::Test
{
  protected:
    void SetUp() override { setLanguageOfCatalogues(Language::EN); }
    TestInstallation installation;
    std::string folder = installation / "tmp";
};

} // namespace


// A reinstallation while the loop's request waits for a card: once the new request process holds the
// folder's mark, the old one reads and answers nothing more, from beside its card wait either, and the
// new process's card wait does not switch the old one's serving beside on.
TEST_F(RequestLoopTest, BesideACardWaitNothingIsReadOnceAnotherProcessHoldsTheFolder)
{
    const BrowserOfThisUser browser;
    const std::string released = installation / "released";
    LoopThread loop(installation.path(), folder);
    std::atomic<std::uint64_t> counter{1};
    const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(10); };
    // the loop's request, of the bank, waits for a card
    auto waiting = sent(folder, counter,
                        request(nlohmann::json{{"params", {{"until", released}}}, {"sessionId", "s"}}.dump(),
                                browser.connection, "/v1/session/ping"));
    ASSERT_TRUE(waiting.waitReceived(soon()));
    const HoldingProcess<ShownCardWait> cardWait(folder);
    // meanwhile another site's session open is served beside it
    auto beside = sent(folder, counter, request("{}", NO_CONNECTION, "/v1/session/open", "https://shop.example"));
    EXPECT_FALSE(beside.pop(MessageQueue::ANSWER, soon()).empty());

    // the installation made anew: the new request process holds the mark, and shows a card wait through
    // the new marker file
    std::filesystem::remove(folder + "/" + card_activity::MARKER_NAME);
    const HoldingProcess<front::RequestProcessMark> newProcess(folder);
    const HoldingProcess<ShownCardWait> newCardWait(folder);
    auto after = sent(folder, counter, request("{}", NO_CONNECTION, "/v1/session/open", "https://shop.example"));
    EXPECT_FALSE(after.waitReceived(std::chrono::steady_clock::now() + std::chrono::seconds(3)))
        << "the old request process read a request of the new one's folder";

    // the loop's own request, begun before, is answered; then the loop leaves the folder to the new one
    testsupport::writeText(released, "");
    EXPECT_FALSE(waiting.pop(MessageQueue::ANSWER, soon()).empty());
    loop.join();
    EXPECT_FALSE(after.waitReceived(std::chrono::steady_clock::now())) << "left to the new request process";
}

