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
#include <optional>
#include <vector>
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

namespace
{

// The answer that comes within the time, or nothing.
std::optional<nlohmann::json> answerWithin(MessageQueue& queue, std::chrono::milliseconds time)
{
    try {
        return nlohmann::json::parse(queue.pop(MessageQueue::ANSWER, std::chrono::steady_clock::now() + time));
    } catch (const ipc::WaitTimedOut&) {
        return std::nullopt;
    }
}

// Makes the file when it goes (the end of a test, also an early one), so that the stand-in core's
// request that waits for it ends.
struct Release {
    std::string path;
    ~Release() { testsupport::writeText(path, ""); }
};

} // namespace

// One site's long request keeps the core busy (here the processor: no card wait is shown) while the
// same site sends more of them: another site's session open, ping and property read are answered within
// about a second, beside it; the requests that need the busy core, and the busy site's own, stay in
// turn behind it and are served after it, never answered busy.
TEST_F(RequestLoopTest, BesideALongRequestOtherSitesSessionRequestsAreAnswered)
{
    const BrowserOfThisUser browser;
    const std::string begun = installation / "begun";
    LoopThread loop(installation.path(), folder);
    const Release released{installation / "released"};
    std::atomic<std::uint64_t> counter{1};
    const auto longRequest = [&](bool showBegun) {
        nlohmann::json params{{"until", released.path}, {"document", std::string(8 << 20, 'a')}};
        if (showBegun)
            params["begun"] = begun;
        return request(nlohmann::json{{"params", params}, {"sessionId", "s"}}.dump(), browser.connection,
                       "/v1/key/groupsign");
    };
    auto running = sent(folder, counter, longRequest(true));
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !std::filesystem::exists(begun) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(begun)) << "the long request never began";

    // the same site sends more long requests meanwhile
    std::vector<MessageQueue> more;
    std::vector<testsupport::TestThread> senders;
    for (int i = 0; i < 2; ++i) {
        more.push_back(MessageQueue::createFresh(folder, counter));
        more.back().mark(MessageQueue::CLAIM);
    }
    for (auto& queue : more)
        senders.emplace_back([&queue, text = longRequest(false)] { queue.push(text, MessageQueue::REQUEST); });

    struct Case {
        const char* uri;
        const char* origin;
        bool beside;
    };
    const Case cases[] = {
        {"/v1/session/open", "https://shop.example", true},
        {"/v1/session/ping", "https://shop.example", true},
        {"/v1/properties/get", "https://shop.example", true},
        {"/v1/keys/list", "https://shop.example", false},
        {"/v1/key/rawSign", "https://shop.example", false},
        {"/v1/session/open", "https://www.bank.example", false},
    };
    std::vector<MessageQueue> queues;
    for (const auto& each : cases)
        queues.push_back(sent(folder, counter,
                              request(R"({"params":{},"sessionId":"t"})", browser.connection, each.uri, each.origin)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].beside)
            continue;
        const auto answer = answerWithin(queues[i], std::chrono::seconds(2));
        ASSERT_TRUE(answer.has_value()) << cases[i].uri << " of another site waited for the long request";
        EXPECT_FALSE(answer->contains("error")) << answer->dump();
    }
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (!cases[i].beside)
            EXPECT_FALSE(queues[i].tryPop(MessageQueue::ANSWER).has_value())
                << cases[i].uri << " of " << cases[i].origin << " ran beside the long request";

    // once the long requests are done, the others are served in turn
    testsupport::writeText(released.path, "");
    for (auto& sender : senders)
        sender.join();
    const auto inTurn = std::chrono::seconds(30);
    EXPECT_TRUE(answerWithin(running, inTurn).has_value());
    for (auto& queue : more)
        EXPECT_TRUE(answerWithin(queue, inTurn).has_value());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].beside)
            continue;
        const auto answer = answerWithin(queues[i], inTurn);
        ASSERT_TRUE(answer.has_value()) << cases[i].uri;
        EXPECT_FALSE(answer->contains("error")) << answer->dump();
    }
}

// One site's long request of many items (the stand-in core calls back between them, as the core does
// between signatures): requests of other sites of every kind, those that need the core included, are
// answered within about two seconds, and so are those of a third site while the second one's long
// request runs between the first one's items; each busy site's own requests stay in turn behind its
// long request and begin in the order sent.
TEST_F(RequestLoopTest, BetweenTheItemsOfALongRequestOtherSitesRequestsOfEveryKindAreAnswered)
{
    const BrowserOfThisUser browser;
    const std::string begun = installation / "begun";
    const std::string note = installation / "note";
    LoopThread loop(installation.path(), folder);
    const Release released{installation / "released"};
    const Release releasedOther{installation / "released-other"};
    std::atomic<std::uint64_t> counter{1};
    const auto noted = [&](const std::string& tag, nlohmann::json params = nlohmann::json::object()) {
        params["note"] = note;
        params["tag"] = tag;
        return nlohmann::json{{"params", params}, {"sessionId", "s"}}.dump();
    };
    const auto longParams = [&](const std::string& until) {
        return nlohmann::json{{"until", until}, {"items", true}};
    };
    const auto waitFor = [](const std::string& file) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::filesystem::exists(file);
    };

    auto params = longParams(released.path);
    params["begun"] = begun;
    auto running =
        sent(folder, counter, request(noted("bank 1", params), browser.connection, "/v1/key/groupsign"));
    ASSERT_TRUE(waitFor(begun)) << "the long request never began";
    // the busy site's own requests, from another of its hosts too
    std::vector<MessageQueue> own;
    own.push_back(sent(folder, counter, request(noted("bank 2"), browser.connection, "/v1/keys/list")));
    own.push_back(
        sent(folder, counter,
             request(noted("bank 3"), browser.connection, "/v1/key/sign", "https://www.bank.example")));

    // the front's greeting of another site switches the language the running request answers in: in turn
    auto greeting =
        sent(folder, counter, request("", browser.connection, "/v1/session/open", "https://greets.example"));

    struct Case {
        const char* uri;
        const char* origin;
    };
    const Case cases[] = {
        {"/v1/keys/list", "https://shop.example"},
        {"/v1/key/sign", "https://shop.example"},
        {"/v1/key/rawSign", "https://other.example"},
        {"/v1/session/open", "https://third.example"},
    };
    for (const auto& each : cases) {
        auto queue =
            sent(folder, counter, request(noted(each.origin), browser.connection, each.uri, each.origin));
        const auto answer = answerWithin(queue, std::chrono::seconds(2));
        ASSERT_TRUE(answer.has_value())
            << each.uri << " of " << each.origin << " waited for the long request";
        EXPECT_FALSE(answer->contains("error")) << answer->dump();
    }

    // another site's long request of many items, served between the first one's items: a third site is
    // answered between its items in turn, and the second site's own next request waits for it
    const std::string otherBegun = installation / "other-begun";
    auto otherParams = longParams(releasedOther.path);
    otherParams["begun"] = otherBegun;
    auto otherLong = sent(folder, counter,
                          request(noted("other long", otherParams), browser.connection, "/v1/key/rawSign",
                                  "https://other.example"));
    ASSERT_TRUE(waitFor(otherBegun)) << "the second site's long request was not served between the items";
    auto otherNext =
        sent(folder, counter,
             request(noted("other next"), browser.connection, "/v1/keys/list", "https://other.example"));
    auto third = sent(folder, counter,
                      request(noted("third"), browser.connection, "/v1/keys/list", "https://third.example"));
    const auto thirdAnswer = answerWithin(third, std::chrono::seconds(2));
    ASSERT_TRUE(thirdAnswer.has_value()) << "a third site waited for the long request served between items";
    EXPECT_FALSE(otherNext.tryPop(MessageQueue::ANSWER).has_value())
        << "the second site's own request ran beside its long one";
    testsupport::writeText(releasedOther.path, "");
    EXPECT_TRUE(answerWithin(otherLong, std::chrono::seconds(30)).has_value());
    EXPECT_TRUE(answerWithin(otherNext, std::chrono::seconds(30)).has_value());

    for (auto& queue : own)
        EXPECT_FALSE(queue.tryPop(MessageQueue::ANSWER).has_value())
            << "the busy site's own request ran beside its long one";
    EXPECT_FALSE(greeting.tryPop(MessageQueue::ANSWER).has_value()) << "a greeting ran between the items";
    testsupport::writeText(released.path, "");
    EXPECT_TRUE(answerWithin(running, std::chrono::seconds(30)).has_value());
    for (auto& queue : own)
        EXPECT_TRUE(answerWithin(queue, std::chrono::seconds(30)).has_value());
    EXPECT_TRUE(answerWithin(greeting, std::chrono::seconds(30)).has_value());

    // in the order they began: the busy sites' own after their long ones, in the order sent
    const std::string log = testsupport::readText(note);
    const auto at = [&log](const char* tag) { return log.find(std::string(tag) + "\n"); };
    for (const char* tag : {"bank 1", "bank 2", "bank 3", "other long", "other next", "third"})
        ASSERT_NE(at(tag), std::string::npos) << tag << " never began:\n" << log;
    EXPECT_LT(at("bank 1"), at("https://shop.example")) << log;
    EXPECT_LT(at("third"), at("bank 2")) << log;
    EXPECT_LT(at("bank 2"), at("bank 3")) << log;
    EXPECT_LT(at("third"), at("other next")) << log;
}
