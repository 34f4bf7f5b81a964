#include "vaviravozor/front/RequestFront.h"

#include "LocalSocket.h"
#include "TestInstallation.h"
#include "base/fs/Folders.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/CardActivity.h"
#include "base/text/Encoding.h"
#include "vaviravozor/front/CardWait.h"
#include "vaviravozor/front/CommandProcessing.h"
#include "vaviravozor/front/CoreBinding.h"
#include "vaviravozor/front/LargeBodies.h"
#include "vaviravozor/front/MessageQueue.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/RequestProcessMark.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace
{

struct ServerString {
    std::size_t len;
    unsigned char* data;
};

} // namespace

extern "C" std::int64_t transmit(ServerString* body, ServerString* origin, ServerString* uri, void* pool,
                                 const orvex_browser_connection* connection, std::int64_t arrived,
                                 ServerString* out);
extern "C" bool copyString(const char* src, std::size_t len, ServerString* out, void* pool);

namespace
{

ServerString record(const std::string& text)
{
    return ServerString{text.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()))};
}

// The front's entry as the server module calls it, without a browser connection (run in process).
int pool;

TransmitResult serve(const std::string& body, const char* origin, const std::string& uri, void* pool = &pool)
{
    ServerString bodyRecord = record(body), uriRecord = record(uri), out{0, nullptr};
    const std::string originText = origin ? origin : "";
    ServerString originRecord = record(originText);
    const auto status =
        transmit(&bodyRecord, origin ? &originRecord : nullptr, &uriRecord, pool, nullptr, 0, &out);
    return {status, out.data ? std::string(reinterpret_cast<char*>(out.data), out.len) : std::string()};
}

std::string english(const char* key)
{
    orvex_signer::localization().setLanguage(Language::EN);
    return orvex_signer::localization().message(key);
}

class RequestFrontTest : public ::testing::Test
{
  protected:
    void SetUp() override { setLanguageOfCatalogues(Language::EN); }
    void TearDown() override { orvex_signer::shutdownInProgress = false; }
    TestInstallation installation;
};

} // namespace

TEST(FrontText, FrameTransportPrefixOnlyAtTheStart)
{
    EXPECT_EQ(front::splitFrameTransport("__frametransport__={\"a\":1}").text, "{\"a\":1}");
    EXPECT_TRUE(front::splitFrameTransport("__frametransport__=").frame);
    const auto inside = front::splitFrameTransport(" __frametransport__={}");
    EXPECT_FALSE(inside.frame);
    EXPECT_EQ(inside.text, " __frametransport__={}");
}

TEST(FrontText, HttpsOriginsLoseTheirPath)
{
    struct Case {
        const char* origin;
        const char* trimmed;
    };
    for (const Case& c :
         {Case{"https://bank.example/path/x", "https://bank.example"},
          Case{"https://bank.example:8443/", "https://bank.example:8443"},
          Case{"https://bank.example", "https://bank.example"},
          Case{"http://bank.example/path", "http://bank.example/path"}, Case{"null", "null"}, Case{"", ""}})
        EXPECT_EQ(front::trimOrigin(c.origin), c.trimmed) << c.origin;
}

TEST(FrontText, FramePageCannotBeClosedFromInside)
{
    const std::string page = front::framePage(R"({"result":"</script><script>alert(1)</script>&%2"})",
                                              "https://x.example'</script>");
    EXPECT_EQ(page.find("</script>"), page.rfind("</script>")) << page;
    EXPECT_NE(page.find(R"(\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e\u0026%2)"),
              std::string::npos);
    EXPECT_NE(page.find(R"(,'https://x.example\u0027\u003c/script\u003e'))"), std::string::npos) << page;
    // the JSON inside stays JSON with the same value
    const auto start = page.find("result:") + 7, end = page.find("},'");
    EXPECT_EQ(nlohmann::json::parse(page.substr(start, end - start))["result"],
              "</script><script>alert(1)</script>&%2");

    EXPECT_EQ(front::framePage("{}", "https://bank.example"),
              "<!DOCTYPE html><html><head><script>parent.window.postMessage({frameId:window.name,result:{}},"
              "'https://bank.example')</script></head></html>");
}

TEST(AnswerJson, ResultErrorAndAddedInformation)
{
    JsonAnswer answer;
    answer.result = {{"a", 1}};
    answer.addedInfo = "x";
    nlohmann::json body;
    to_json(body, answer);
    EXPECT_EQ(body.dump(), R"({"result":{"addedInfo":"x","result":{"a":1}}})");

    JsonAnswer quiet;
    quiet.error = BasicException(0, "not an error", "");
    nlohmann::json quietBody;
    to_json(quietBody, quiet);
    EXPECT_EQ(quietBody.dump(), R"({"result":null})");

    // Russian catalogue texts are Windows-1251: written as UTF-8
    JsonAnswer failed;
    failed.error = BasicException(201, encoding::utf8_to_cp1251("Неизвестная команда"), "d");
    nlohmann::json failedBody;
    to_json(failedBody, failed);
    EXPECT_EQ(failedBody.dump(),
              R"({"error":{"code":201,"data":"d","message":"Неизвестная команда"},"result":null})");

    failed.error = BasicException(201, "m", "\xE0");
    nlohmann::json badBody;
    to_json(badBody, failed);
    EXPECT_THROW(badBody.dump(), nlohmann::json::type_error);
}

TEST_F(RequestFrontTest, EmptyRequestOfTheSameUserGetsThePlainText)
{
    orvex_signer::localization().setLanguage(Language::EN);
    const auto result = orvex_signer::transmit("", "", nullptr, "/", false);
    EXPECT_EQ(result.status, 200);
    const std::string text = result.body;
    EXPECT_TRUE(text == english("QS-008009") ||
                text == encoding::cp1251_to_utf8(orvex_signer::localization().message("QS-008009")) ||
                text == "Настройки для данного браузера выполнены корректно")
        << text;
    // the frame-transport prefix alone gives the same text inside the frame page
    const auto framed = serve("__frametransport__=", nullptr, "/");
    EXPECT_EQ(framed.status, 200);
    EXPECT_NE(framed.body.find("result:" + text), std::string::npos) << framed.body;
}

TEST_F(RequestFrontTest, RefusedOrigins)
{
    struct Case {
        const char* origin;
        const char* word;
        const char* key;
    };
    for (const Case& c :
         {Case{"null", "null", "QS-008003"}, Case{"https://localhost", "localhost", "QS-008004"},
          Case{"https://127.0.0.1:8443/page", "127.0.0.1", "QS-008004"},
          Case{"http://[::1]:8080", "::1", "QS-008004"}, Case{"http://0.0.0.0", "0.0.0.0", "QS-008004"},
          Case{"http://2130706433", "127.0.0.1", "QS-008004"},
          Case{"http://[::ffff:127.0.0.1]", "::ffff:127.0.0.1", "QS-008004"},
          Case{"https://orvex-signer.localhost.", "localhost", "QS-008004"}}) {
        const auto result = serve(R"({"params":{}})", c.origin, "/v1/session/open");
        EXPECT_EQ(result.status, 403) << c.origin;
        const auto body = nlohmann::json::parse(result.body);
        EXPECT_EQ(body["error"]["code"], 206) << c.origin;
        EXPECT_EQ(body["error"]["message"], orvex_signer::localization().message(c.key, c.word));
    }
}

TEST_F(RequestFrontTest, InProcessCommandsReachTheCoreLibrary)
{
    auto result = serve(R"({"params":{}})", "https://bank.example/page", "/v1/session/open");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(
        result.body,
        R"({"result":"0123456789abcdef0123456789abcdef","sessionId":"0123456789abcdef0123456789abcdef"})");

    result = serve(R"({"params":{},"sessionId":"s1"})", "https://bank.example", "/v1/session/ping");
    EXPECT_EQ(
        result.body,
        R"({"result":{"origin":"https://bank.example","path":"/session/ping","sessionId":"s1"},"sessionId":"s1"})");

    // numbered requests echo their requestId and tabId
    result = serve(R"({"id":3,"params":{},"requestId":"r<1>","tabId":"t"})", "https://bank.example", "/");
    const auto body = nlohmann::json::parse(result.body);
    EXPECT_EQ(body["requestId"], "r<1>");
    EXPECT_EQ(body["tabId"], "t");
    EXPECT_FALSE(body.contains("sessionId"));
}

TEST_F(RequestFrontTest, ForbiddenCodesOfTheCoreGive403AndOthers200)
{
    for (int code : {206, 209, 210, 211, 101, 201}) {
        const auto result = serve(R"({"params":{"code":)" + std::to_string(code) + R"(,"message":"m"}})",
                                  "https://b.example", "/v1/x");
        EXPECT_EQ(result.status, code >= 206 && code <= 211 && code != 207 && code != 208 ? 403 : 200)
            << code;
        EXPECT_EQ(nlohmann::json::parse(result.body)["error"]["code"], code);
    }
}

TEST_F(RequestFrontTest, FailuresBecomeErrorAnswers)
{
    // not JSON
    auto result = serve("{", "https://b.example", "/v1/session/open");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(nlohmann::json::parse(result.body)["error"]["code"], 202);
    // the update needs its archive and signature, and a signature that verifies
    result = serve(R"({"params":{}})", "https://b.example", "/v1/update");
    EXPECT_EQ(nlohmann::json::parse(result.body)["error"]["code"], 203);
    result = serve(R"({"params":{"archive":"504B0506000000000000000000000000000000000000","sign":"3000"}})",
                   "https://b.example", "/v1/update");
    EXPECT_EQ(nlohmann::json::parse(result.body)["error"]["code"], 105);
    EXPECT_FALSE(orvex_signer::shutdownInProgress);
    // no core library: 106, and the next request tries again
    std::filesystem::rename(installation / "libORVEXSigner.so", installation / "core.so");
    result = serve(R"({"params":{}})", "https://b.example", "/v1/session/open");
    EXPECT_EQ(nlohmann::json::parse(result.body)["error"]["code"], 106);
    std::filesystem::rename(installation / "core.so", installation / "libORVEXSigner.so");
    result = serve(R"({"params":{}})", "https://b.example", "/v1/session/open");
    EXPECT_FALSE(nlohmann::json::parse(result.body).contains("error"));
    // a result that is no UTF-8 is still answered, each bad byte written as U+FFFD
    result = serve(R"({"params":{"data1251":"д"}})", "https://b.example", "/v1/x");
    EXPECT_EQ(result.status, 200);
    EXPECT_NE(result.body.find("\xEF\xBF\xBD"), std::string::npos) << result.body;
    EXPECT_NO_THROW((void)nlohmann::json::parse(result.body));
}

TEST_F(RequestFrontTest, ShutdownAnswersWith102)
{
    orvex_signer::shutdownInProgress = true;
    for (const char* body : {R"({"params":{}})", "__frametransport__={\"params\":{}}"}) {
        const auto result = serve(body, "https://b.example", "/v1/session/open");
        EXPECT_EQ(result.status, 102);
        EXPECT_NE(result.body.find("\"code\":208"), std::string::npos) << result.body;
    }
}

TEST_F(RequestFrontTest, FrameAnswersKeepTheirStatus)
{
    const auto result = serve("__frametransport__={\"params\":{}}", "null", "/v1/session/open");
    EXPECT_EQ(result.status, 403);
    EXPECT_EQ(result.body.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(result.body.find("'null')"), std::string::npos);
}

TEST_F(RequestFrontTest, AnswerTextsComeFromTheServersPool)
{
    // a pool without memory: no answer
    EXPECT_EQ(serve(R"({"params":{}})", "https://b.example", "/v1/session/open", nullptr).status, 500);

    ServerString out{7, reinterpret_cast<unsigned char*>(1)};
    EXPECT_FALSE(copyString("abc", 0, &out, &out));
    EXPECT_EQ(out.len, 7u);
    EXPECT_FALSE(copyString("abc", 3, &out, nullptr));
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.len, 7u);
    ASSERT_TRUE(copyString("abc", 3, &out, &out));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.len), "abc");
}

extern "C" std::int64_t answerBeforeBody(ServerString* origin, ServerString* uri, void* pool,
                                         const orvex_browser_connection* connection, std::int64_t bodyLength,
                                         void** slot, ServerString* out);
extern "C" void releaseLargeBody(void* slot);

namespace
{

// This process plays the server on a port of the server's range, with a browser connected to it.
struct BrowserOfThisUser {
    BrowserOfThisUser()
    {
        std::uint16_t port = 1111;
        server = local_socket::listen(port, 4);
        while (server == -1 && port < 1211)
            server = local_socket::listen(++port, 4);
        browser = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const std::uint16_t browserPort = server == -1 ? 0 : local_socket::connect(browser, port);
        const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
        connection = detector::BrowserConnection{loopback, browserPort, loopback, htons(port)};
    }
    ~BrowserOfThisUser()
    {
        ::close(browser);
        if (server != -1)
            ::close(server);
    }
    int server = -1, browser = -1;
    detector::BrowserConnection connection{};
};

TransmitResult beforeBody(const char* origin, const std::string& uri, bool hasBody,
                          const detector::BrowserConnection& connection)
{
    const std::string originText = origin ? origin : "";
    ServerString originRecord = record(originText), uriRecord = record(uri), out{0, nullptr};
    void* slot = nullptr;
    const auto status = answerBeforeBody(origin ? &originRecord : nullptr, &uriRecord, &pool, &connection,
                                         hasBody ? 2 : 0, &slot, &out);
    releaseLargeBody(slot);
    return {status, out.data ? std::string(reinterpret_cast<char*>(out.data), out.len) : std::string()};
}

} // namespace

TEST_F(RequestFrontTest, AnotherUsersRequestIsAnsweredBeforeItsBody)
{
    BrowserOfThisUser ours;
    ASSERT_NE(ours.connection.peer_port, 0);
    // the same ports from another loopback address: no connection of this user
    detector::BrowserConnection stranger = ours.connection;
    stranger.peer_address = htonl(INADDR_LOOPBACK + 1);

    // in the language the answer was made in (the browser check sets the user's)
    const auto text = [](const char* key) {
        return encoding::cp1251_to_utf8(orvex_signer::localization().message(key));
    };
    auto result = beforeBody("https://bank.example", "/v1/session/open", true, stranger);
    EXPECT_EQ(result.status, 403);
    const auto body = nlohmann::json::parse(result.body);
    EXPECT_EQ(body["error"]["code"], 102);
    EXPECT_EQ(body["error"]["message"], text("QS-008001"));
    // the browser check of a stranger is the plain text, as transmit() gives it
    result = beforeBody(nullptr, "/", false, stranger);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, text("QS-008001"));

    // the user's own requests go on to their bodies; their browser check is answered at once
    EXPECT_EQ(beforeBody("https://bank.example", "/v1/session/open", true, ours.connection).status, 0);
    EXPECT_EQ(beforeBody(nullptr, "/", true, ours.connection).status, 0);
    result = beforeBody(nullptr, "/", false, ours.connection);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, text("QS-008009"));
}

// A worker whose master was killed finds no listener among the sockets of the master the pid file
// names: until it ends with its master, what it takes is told that the service stops, never that
// another user started it (which asks the user to reinstall).
TEST_F(RequestFrontTest, AWorkerWhoseMasterIsGoneAnswersThatTheServiceStops)
{
    BrowserOfThisUser ours;
    ASSERT_NE(ours.connection.peer_port, 0);
    const auto text = [](const char* key) {
        return encoding::cp1251_to_utf8(orvex_signer::localization().message(key));
    };
    // (no process runs with an id above the system's largest)
    testsupport::writeText(installation / "nginx.pid", "999999999");
    auto result = beforeBody("https://bank.example", "/v1/session/open", true, ours.connection);
    EXPECT_EQ(result.status, 200);
    const auto body = nlohmann::json::parse(result.body);
    EXPECT_EQ(body["error"]["code"], 208);
    EXPECT_EQ(body["error"]["message"], text("QS-008002"));
    result = beforeBody(nullptr, "/", false, ours.connection);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, text("QS-008002"));
}

// A large body holds its site's one place in every worker (another process's hold counts): a further
// large body of the site, from any of its subdomains, schemes or ports, is answered busy from its
// headers, while other sites take places of their own however many there are; a place is free again
// once released or once its holder is gone.
TEST_F(RequestFrontTest, OneLargeBodyOfASiteAtATime)
{
    for (const auto& [length, large] : std::vector<std::pair<std::int64_t, bool>>{
             {0, false}, {front::LARGE_BODY - 1, false}, {front::LARGE_BODY, true}, {-1, true}})
        EXPECT_EQ(front::isLargeBody(length), large) << length;

    const std::string lock = front::largeBodyLockPath();
    EXPECT_EQ(lock, installation / "temp/large-bodies.lock");
    auto bank = front::LargeBodySlot::take(lock, "https://bank.example");
    ASSERT_NE(bank, nullptr);
    for (const char* sameSite : {"https://bank.example", "https://www.bank.example", "https://bank.example:8443",
                                 "http://bank.example", "https://a.b.bank.example.", "https://WWW.Bank.Example"})
        EXPECT_EQ(front::LargeBodySlot::take(lock, sameSite), nullptr) << sameSite;
    // sites of their own: other registrable domains, names under a public suffix, addresses
    std::vector<std::unique_ptr<front::LargeBodySlot>> others;
    for (const char* site : {"https://other.example", "https://bank.example.org", "https://a.github.io",
                             "https://b.github.io", "https://10.0.0.1", "https://[::1]:8443", ""}) {
        others.push_back(front::LargeBodySlot::take(lock, site));
        EXPECT_NE(others.back(), nullptr) << site;
    }
    for (int i = 0; i < 200; ++i) {
        others.push_back(front::LargeBodySlot::take(lock, "https://site" + std::to_string(i) + ".example"));
        ASSERT_NE(others.back(), nullptr) << "site " << i << ": no bound across sites refuses one";
    }
    bank.reset();
    EXPECT_NE(front::LargeBodySlot::take(lock, "https://www.bank.example"), nullptr);
    others.clear();
    EXPECT_EQ(std::filesystem::directory_iterator(installation / "tmp"), std::filesystem::directory_iterator())
        << "no file of a site in the queue folder";

    // another worker's large body of the site
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    testsupport::TestChild worker;
    if (worker.inChild()) {
        const auto held = front::LargeBodySlot::take(lock, "https://evil.example");
        const char done = held ? 1 : 0;
        [[maybe_unused]] const auto written = ::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ASSERT_EQ(done, 1);
    EXPECT_EQ(front::LargeBodySlot::take(lock, "https://a0.evil.example"), nullptr);
    EXPECT_NE(front::LargeBodySlot::take(lock, "https://bank.example"), nullptr);

    // through the server's call: busy from the headers, with the site's words
    BrowserOfThisUser ours;
    ASSERT_NE(ours.connection.peer_port, 0);
    const std::string evilPage = "https://a1.evil.example:8443/page", digestPath = "/v1/digest";
    ServerString origin = record(evilPage), uri = record(digestPath), out{0, nullptr};
    void* slot = nullptr;
    EXPECT_EQ(answerBeforeBody(&origin, &uri, &pool, &ours.connection, 64 << 20, &slot, &out), 200);
    EXPECT_EQ(slot, nullptr);
    const auto body = nlohmann::json::parse(std::string(reinterpret_cast<char*>(out.data), out.len));
    EXPECT_EQ(body["error"]["code"], 202);
    EXPECT_EQ(body["error"]["message"],
              "\"ORVEX Darezu\" is still serving another large request of this site. Please try again later");
    // a small body of the site goes on
    EXPECT_EQ(answerBeforeBody(&origin, &uri, &pool, &ours.connection, 1000, &slot, &out), 0);
    EXPECT_EQ(slot, nullptr);

    worker.end();
    ::close(ready[0]);
    ::close(ready[1]);
    // the worker gone, its place is free
    EXPECT_EQ(answerBeforeBody(&origin, &uri, &pool, &ours.connection, -1, &slot, &out), 0);
    EXPECT_NE(slot, nullptr);
    releaseLargeBody(slot);
}

// Origins that are refused anyway are refused from their headers, before a large body's place is
// taken: they neither hold a place nor find one held, so a refused body is never answered busy.
TEST_F(RequestFrontTest, RefusedOriginsTakeNoPlace)
{
    BrowserOfThisUser ours;
    ASSERT_NE(ours.connection.peer_port, 0);
    const std::string digestPath = "/v1/digest";
    ServerString uri = record(digestPath);
    for (const std::string page : {"null", "https://localhost:9443", "http://127.0.0.1:8080"}) {
        ServerString origin = record(page), out{0, nullptr};
        for (int round = 0; round < 2; ++round) {
            void* slot = nullptr;
            EXPECT_EQ(answerBeforeBody(&origin, &uri, &pool, &ours.connection, 64 << 20, &slot, &out), 403) << page;
            EXPECT_EQ(slot, nullptr) << page;
            const auto body = nlohmann::json::parse(std::string(reinterpret_cast<char*>(out.data), out.len));
            EXPECT_EQ(body["error"]["code"], 206) << page;
        }
        EXPECT_NE(front::LargeBodySlot::take(front::largeBodyLockPath(), page), nullptr) << page;
    }
}

// A full queue table (another user made queues until msgget answers ENOSPC) fails the request with
// the queue's error, and the server is not reloaded: a reload would replace the workers and cut
// every other request in flight, and mends nothing.
TEST_F(RequestFrontTest, AFullQueueTableFailsTheRequestWithoutAReload)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a private IPC namespace";
    const std::string marker = installation / "reloaded";
    {
        std::ofstream server(installation / "ORVEXSignerHost");
        server << "#!/bin/sh\necho \"$@\" >> '" << marker << "'\n";
    }
    ::chmod((installation / "ORVEXSignerHost").c_str(), 0755);
    BrowserOfThisUser ours;
    ASSERT_NE(ours.connection.peer_port, 0);

    TransmitResult result, inRussian;
    std::string failure;
    // the namespace and its queue limit are this thread's alone
    testsupport::TestThread filled([&] {
        if (::unshare(CLONE_NEWIPC) != 0) {
            failure = "unshare";
            return;
        }
        std::ofstream("/proc/sys/kernel/msgmni") << 0;
        result = orvex_signer::transmit(R"({"params":{}})", "https://bank.example", &ours.connection,
                                        "/v1/session/open", false);
        setLanguageOfCatalogues(Language::RU);
        inRussian = orvex_signer::transmit(R"({"params":{}})", "https://bank.example", &ours.connection,
                                           "/v1/session/open", false);
        setLanguageOfCatalogues(Language::EN);
    });
    filled.join();
    ASSERT_EQ(failure, "");
    EXPECT_EQ(result.status, 200);
    const auto body = nlohmann::json::parse(result.body);
    EXPECT_EQ(body["error"]["code"], 202);
    EXPECT_EQ(body["error"]["data"], "function: msgget, errno: 28");
    // the cause in words, in the user's language, not "Internal error"
    EXPECT_EQ(body["error"]["message"],
              "The system's message-queue table is full: \"ORVEX Darezu\" cannot pass the request on. Other "
              "programs or users hold the queues; the administrator can remove them (ipcs -q, ipcrm) or raise the "
              "limit kernel.msgmni");
    EXPECT_EQ(nlohmann::json::parse(inRussian.body)["error"]["message"].get<std::string>().rfind(
                  "Таблица очередей сообщений системы заполнена", 0),
              0u)
        << inRussian.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the server was told to reload";
}

namespace
{

// A request process of the installation with that queue folder that serves nothing: it holds the
// folder's mark and is named like the request process; with a window, it has a child named like that
// window's program (the dialog host, the CSP's password window), as while the user has not answered a
// window of another request.
class StalledRequestProcess
{
  public:
    StalledRequestProcess(const std::string& queueFolder, const char* window)
    {
        if (child_.inChild()) {
            // a group of its own, ended as a whole
            ::setpgid(0, 0);
            ::prctl(PR_SET_NAME, "Vaviravozor");
            const front::RequestProcessMark mark(queueFolder);
            if (window != nullptr) {
                const pid_t parent = ::getpid();
                if (::fork() == 0) {
                    // the window dies with its request process
                    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                    if (::getppid() != parent)
                        ::_exit(1);
                    ::prctl(PR_SET_NAME, window);
                }
            }
            for (;;)
                ::pause();
        }
        ::setpgid(child_.pid(), child_.pid());
        // the request process is there once it holds the mark (and shows its window)
        const auto pid = static_cast<std::uint32_t>(child_.pid());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline &&
               (front::requestProcessOf(queueFolder).pid != pid ||
                (window != nullptr && process::getChildPid(pid) == 0)))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    StalledRequestProcess(const StalledRequestProcess&) = delete;
    StalledRequestProcess& operator=(const StalledRequestProcess&) = delete;
    // the whole group: the window child too
    void end() { child_.end(); }

  private:
    testsupport::TestChild child_;
};

} // namespace

TEST_F(RequestFrontTest, ARequestBehindAWindowIsTakenBackAndAnsweredBusy)
{
    BrowserOfThisUser ours;
    ASSERT_NE(ours.connection.peer_port, 0);
    // The user's own service runs beside the tests: a request process of the same user and name, of
    // another installation, with a window open. It is not this installation's request process.
    testsupport::TempFolder usersOwn;
    std::filesystem::create_directory(usersOwn / "tmp");
    StalledRequestProcess usersOwnService(usersOwn / "tmp", "ORVEXDialogHost");
    const std::string tmp = installation / "tmp";
    // (the kernel keeps the first 15 bytes of a program's name)
    for (const char* window : {"ORVEXDialogHost", "orvex-csp-askpass"}) {
        StalledRequestProcess held(tmp, window);
        const auto asked = std::chrono::steady_clock::now();
        try {
            mac::commandProcessing(R"({"params":{}})", "https://b.example", &ours.connection, "/v1/session/open");
            ADD_FAILURE() << "not busy behind " << window;
        } catch (const mac::RequestProcessBusy& busy) {
            // the busy answer names the window it waits for
            EXPECT_STREQ(busy.what(), orvex_signer::localization().message("QS-008010")) << window;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15)) << window;
        // taken back: no queue of the request is left for the request process to run later
        for (const auto& name : filesys::listFolderFiles(tmp, true, false, false))
            EXPECT_NE(name.rfind(ipc::MQ_PREFIX, 0), 0u) << name << ' ' << window;
    }

    // a request process that is busy without a window is waited for; when it goes, the request fails
    // with the queue's error, not busy
    StalledRequestProcess working(tmp, nullptr);
    testsupport::TestThread ender([&working] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        working.end();
    });
    const auto asked = std::chrono::steady_clock::now();
    try {
        mac::commandProcessing(R"({"params":{}})", "https://b.example", &ours.connection, "/v1/session/open");
        ADD_FAILURE() << "answered without a request process";
    } catch (const mac::RequestProcessBusy&) {
        ADD_FAILURE() << "busy without a window";
    } catch (const ipc::MessageQueueError& error) {
        EXPECT_EQ(error.data(), "function: msgrcv, errno: 110");
    }
    ender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60))
        << "waited for another installation's request process";
}

// The request process reads requests as they arrive: one it has read but not begun when another
// request's window holds it is still taken back and answered busy, and the request process, finding
// its claim gone, never runs it.
TEST_F(RequestFrontTest, ARequestReadButNotBegunBehindAWindowIsTakenBack)
{
    BrowserOfThisUser ours;
    ASSERT_NE(ours.connection.peer_port, 0);
    const std::string tmp = installation / "tmp";
    StalledRequestProcess held(tmp, "ORVEXDialogHost");
    // what the request process does while the window shows: it reads the whole request, no more
    std::promise<std::string> readPath;
    testsupport::TestThread reader([&tmp, &readPath] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& name : filesys::listFolderFiles(tmp, true, false, false)) {
                if (name.rfind(ipc::MQ_PREFIX, 0) != 0)
                    continue;
                try {
                    ipc::MessageQueue queue(tmp + "/" + name, ipc::MessageQueue::OPEN);
                    if (queue.tryPop(ipc::MessageQueue::REQUEST)) {
                        readPath.set_value(queue.path());
                        return;
                    }
                } catch (const std::exception&) {
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        readPath.set_value("");
    });
    auto path = readPath.get_future();
    const auto asked = std::chrono::steady_clock::now();
    bool busy = false;
    try {
        mac::commandProcessing(R"({"params":{}})", "https://b.example", &ours.connection, "/v1/session/open");
    } catch (const mac::RequestProcessBusy&) {
        busy = true;
    } catch (const std::exception&) {
    }
    reader.join();
    EXPECT_TRUE(busy);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
    const std::string read = path.get();
    ASSERT_FALSE(read.empty()) << "the request was never read";
    // the claim is gone with the queue: the request process has nothing to begin
    bool claimed = false;
    try {
        claimed = ipc::MessageQueue(read, ipc::MessageQueue::OPEN).withdraw(ipc::MessageQueue::CLAIM);
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(claimed);
}

// A request queued behind the request process while it waits for a card (which may not answer until
// the card's time limit, a minute) is taken back and answered busy within seconds, as behind a window.
TEST_F(RequestFrontTest, ARequestBehindCardInputOutputIsTakenBackAndAnsweredBusy)
{
    BrowserOfThisUser ours;
    ASSERT_NE(ours.connection.peer_port, 0);
    const std::string tmp = installation / "tmp";
    StalledRequestProcess working(tmp, nullptr);
    // what the request process shows while it waits for the card
    card_activity::showIn(tmp);
    const CardActivity waitingForTheCard;
    const auto asked = std::chrono::steady_clock::now();
    // the busy answer names what the process waits for: a card, not a window
    auto answered = std::async(std::launch::async, [&ours] {
        try {
            mac::commandProcessing(R"({"params":{}})", "https://b.example", &ours.connection, "/v1/session/open");
        } catch (const mac::RequestProcessBusy& busy) {
            return std::string(busy.what()) == orvex_signer::localization().message("QS-008020");
        } catch (const std::exception&) {
        }
        return false;
    });
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        working.end(); // the request then fails with the queue's error
        ADD_FAILURE() << "the request still waits behind the card after 20 s";
    }
    EXPECT_TRUE(answered.get()) << "not answered busy with the card's text";
    EXPECT_GE(std::chrono::steady_clock::now() - asked, front::CARD_GRACE);
    // taken back: no queue of the request is left for the request process to run later
    for (const auto& name : filesys::listFolderFiles(tmp, true, false, false))
        EXPECT_NE(name.rfind(ipc::MQ_PREFIX, 0), 0u) << name;
}

namespace
{

using Clock = std::chrono::steady_clock;

// The front's entry as the server's module calls it for a request with a connection, whose body the
// server had whole `ago` before (its wait for a thread of the pool).
TransmitResult serveArrived(const detector::BrowserConnection& connection, Clock::duration ago,
                            const std::string& uri = "/v1/info2")
{
    const std::string body = R"({"params":{}})", origin = "https://b.example";
    ServerString bodyRecord = record(body), originRecord = record(origin), uriRecord = record(uri),
                 out{0, nullptr};
    const auto arrived =
        std::chrono::duration_cast<std::chrono::milliseconds>((Clock::now() - ago).time_since_epoch());
    const auto status =
        transmit(&bodyRecord, &originRecord, &uriRecord, &pool, &connection, arrived.count(), &out);
    return {status, out.data ? std::string(reinterpret_cast<char*>(out.data), out.len) : std::string()};
}

std::string errorMessage(const TransmitResult& result)
{
    try {
        return nlohmann::json::parse(result.body).at("error").at("message").get<std::string>();
    } catch (const std::exception&) {
        return "no error: " + result.body;
    }
}

// What the request process does with the requests that reach it: reads each whole and, when `begin`,
// takes its claim as when it begins on it; it never answers.
class SilentReader
{
  public:
    SilentReader(std::string folder, bool begin)
        : thread_([this, folder = std::move(folder), begin] {
              while (!stop_) {
                  for (const auto& name : filesys::listFolderFiles(folder, true, false, false)) {
                      if (name.rfind(ipc::MQ_PREFIX, 0) != 0)
                          continue;
                      try {
                          ipc::MessageQueue queue(folder + "/" + name, ipc::MessageQueue::OPEN);
                          if (queue.tryPop(ipc::MessageQueue::REQUEST) && begin)
                              begun_ += queue.withdraw(ipc::MessageQueue::CLAIM) ? 1 : 0;
                      } catch (const std::exception&) {
                      }
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~SilentReader()
    {
        stop_ = true;
        thread_.join();
    }
    SilentReader(const SilentReader&) = delete;
    SilentReader& operator=(const SilentReader&) = delete;
    int begun() const { return begun_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> begun_{0};
    std::thread thread_;
};

} // namespace

// A request process that stopped answering (stopped, or stuck in a request): every page is answered
// within its limit, counted from the moment the server had its request (here 2 s left of it), with
// words that say the service does not answer. A request it had begun may still be carried out once it
// goes on: that page is told so, never that the request failed; one it never began is taken back.
TEST_F(RequestFrontTest, APageIsAnsweredWithinItsLimitCountedFromItsArrival)
{
    BrowserOfThisUser ours;
    ASSERT_NE(ours.connection.peer_port, 0);
    const std::string tmp = installation / "tmp";
    StalledRequestProcess stuck(tmp, nullptr);
    const auto waitedForAThread = mac::ANSWER_PATIENCE - std::chrono::seconds(2);
    const struct {
        const char* what;
        std::optional<bool> readerBegins; // no reader at all: the request is never read
        Clock::duration ago;
        const char* message;
        Clock::duration atLeast;
    } cases[] = {
        {"never read", std::nullopt, waitedForAThread, "QS-008014", std::chrono::seconds(1)},
        {"read, not begun", false, waitedForAThread, "QS-008014", std::chrono::seconds(1)},
        {"begun", true, waitedForAThread, "QS-008015", std::chrono::seconds(1)},
        {"its time ran out waiting for a thread", std::nullopt, mac::ANSWER_PATIENCE, "QS-008014",
         Clock::duration()},
    };
    for (const auto& test : cases) {
        std::optional<SilentReader> reader;
        if (test.readerBegins)
            reader.emplace(tmp, *test.readerBegins);
        const auto asked = Clock::now();
        const auto answer = serveArrived(ours.connection, test.ago);
        const auto took = Clock::now() - asked;
        EXPECT_EQ(answer.status, 200) << test.what;
        EXPECT_EQ(errorMessage(answer), english(test.message)) << test.what;
        EXPECT_GE(took, test.atLeast) << test.what;
        EXPECT_LT(took, std::chrono::seconds(10)) << test.what;
        if (reader)
            EXPECT_EQ(reader->begun(), *test.readerBegins ? 1 : 0) << test.what;
        reader.reset();
        // nothing is left for the request process to run later
        for (const auto& name : filesys::listFolderFiles(tmp, true, false, false))
            EXPECT_NE(name.rfind(ipc::MQ_PREFIX, 0), 0u) << name << ' ' << test.what;
    }
}

// A worker stopped while it starts the request process holds the start lock: the other worker's pages
// wait for it until their limit at most, and are then told that the service does not answer.
TEST_F(RequestFrontTest, AStuckHolderOfTheStartLockHoldsNoPageBeyondItsLimit)
{
    BrowserOfThisUser ours;
    ASSERT_NE(ours.connection.peer_port, 0);
    const std::string lockPath = installation / "tmp/.start.lock";
    testsupport::TestChild holder;
    if (holder.inChild()) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::flock(fd, LOCK_EX);
        ::kill(::getpid(), SIGSTOP);
        ::_exit(0);
    }
    // the holder has the lock once it stopped
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(holder.pid()), &info, WSTOPPED), 0);
    ASSERT_FALSE(front::vaviravozorRuns());

    auto answer = std::async(std::launch::async, [&ours] {
        return serveArrived(ours.connection, mac::ANSWER_PATIENCE - std::chrono::seconds(2));
    });
    const bool answered = answer.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the page waits for the stopped holder of the start lock";
    holder.end();
    const auto result = answer.get();
    if (answered)
        EXPECT_EQ(errorMessage(result), english("QS-008014"));
}

// A page that arrives while an update holds the update lock (here for good: its worker stopped) waits
// for it until its limit at most, counted from its arrival, and is told that the service does not
// answer; so is a second update behind the first.
TEST_F(RequestFrontTest, APageHeldUpByAnUpdateIsAnsweredWithinItsLimit)
{
    BrowserOfThisUser ours;
    ASSERT_NE(ours.connection.peer_port, 0);
    StalledRequestProcess stuck(installation / "tmp", nullptr);
    for (const char* uri : {"/v1/info2", "/v1/update"}) {
        std::unique_lock update(orvex_signer::m_updateMutex);
        const auto asked = Clock::now();
        auto answer = std::async(std::launch::async, [&ours, uri] {
            return serveArrived(ours.connection, mac::ANSWER_PATIENCE - std::chrono::seconds(2), uri);
        });
        const bool answered = answer.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
        EXPECT_TRUE(answered) << uri << ": the page waits at the update lock beyond its limit";
        update.unlock();
        const auto result = answer.get();
        EXPECT_GE(Clock::now() - asked, std::chrono::seconds(1)) << uri;
        EXPECT_EQ(result.status, 200) << uri;
        EXPECT_EQ(errorMessage(result), english("QS-008014")) << uri;
    }
    EXPECT_FALSE(orvex_signer::shutdownInProgress);
}
