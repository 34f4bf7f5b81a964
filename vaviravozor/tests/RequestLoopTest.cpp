#include "vaviravozor/src/RequestLoop.h"
#include "vaviravozor/front/SameUser.h"

#include "LocalSocket.h"
#include "RequestLoopSupport.h"
#include "TestInstallation.h"
#include "base/system/CardActivity.h"
#include "vaviravozor/front/CommandProcessing.h"
#include "vaviravozor/front/MessageQueue.h"
#include "vaviravozor/front/RequestProcessMark.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>
#include <vector>

using ipc::MessageQueue;
using namespace loop_support;

namespace
{

nlohmann::json roundTrip(MessageQueue& queue, const std::string& text)
{
    queue.push(text, MessageQueue::REQUEST);
    EXPECT_EQ(serveQueue(queue.path()), QueueVisit::SERVED);
    return nlohmann::json::parse(
        queue.pop(MessageQueue::ANSWER, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
}

class RequestLoopTest : public ::testing::Test
{
  protected:
    void SetUp() override { setLanguageOfCatalogues(Language::EN); }
    TestInstallation installation;
    std::string folder = installation / "tmp";
};

} // namespace

TEST_F(RequestLoopTest, QueuedRequestsWithoutABrowserPortAreRefused)
{
    MessageQueue queue(folder + "/mq_1", MessageQueue::CREATE);
    const auto answer = roundTrip(queue, request(R"({"params":{}})", NO_CONNECTION, "/v1/session/open"));
    EXPECT_EQ(answer["error"]["code"], 102);
    EXPECT_TRUE(answer["result"].is_null());
}

TEST_F(RequestLoopTest, UnreadableRequestsAreAnsweredWith202)
{
    MessageQueue queue(folder + "/mq_2", MessageQueue::CREATE);
    auto answer = roundTrip(queue, "not json");
    EXPECT_EQ(answer["error"]["code"], 202);
    answer = roundTrip(queue, R"({"data":5,"port":1})");
    EXPECT_EQ(answer["error"]["code"], 202);
}

TEST_F(RequestLoopTest, DeeplyNestedRequestsAreAnsweredWith202)
{
    MessageQueue queue(folder + "/mq_4", MessageQueue::CREATE);
    // small enough for the queue, which this one thread fills before it serves it
    const std::string deep = std::string(3000, '[') + std::string(3000, ']');
    auto answer = roundTrip(queue, R"({"data":"","origin":"","port":1,"uri":"/","x":)" + deep + "}");
    EXPECT_EQ(answer["error"]["code"], 202);
    EXPECT_NE(answer["error"]["message"].get<std::string>().find("nested"), std::string::npos);
    // the queue still serves the next request
    answer = roundTrip(queue, "not json");
    EXPECT_EQ(answer["error"]["code"], 202);
}

TEST_F(RequestLoopTest, QueuedRequestOfTheServersUserRunsThroughTheCore)
{
    const BrowserOfThisUser browser;
    const auto& connection = browser.connection;
    const auto browserPort = browser.browserPort;

    MessageQueue queue(folder + "/mq_3", MessageQueue::CREATE);
    // backslashes of the path are dropped
    const auto answer =
        roundTrip(queue, request(R"({"params":{},"sessionId":"s"})", connection, "/v1/session\\/ping"));
    EXPECT_EQ(
        answer.dump(),
        R"({"result":{"origin":"https://bank.example","path":"/session/ping","sessionId":"s"},"sessionId":"s"})");

    // the request process checks the connection again, all of it: the same browser port from
    // another loopback address, or the request of an older front that names the port alone, is no
    // connection of this user
    detector::BrowserConnection otherAddress = connection;
    otherAddress.peer_address = htonl(INADDR_LOOPBACK + 1);
    EXPECT_EQ(
        roundTrip(queue, request(R"({"params":{}})", otherAddress, "/v1/session/open"))["error"]["code"],
        102);
    const std::string portOnly = nlohmann::json{
        {"data", R"({"params":{}})"},
        {"origin", "https://bank.example"},
        {"port", browserPort},
        {"uri", "/v1/session/open"}}.dump();
    EXPECT_EQ(roundTrip(queue, portOnly)["error"]["code"], 102);
}

TEST_F(RequestLoopTest, LeftoverForeignPendingAndAnsweredQueues)
{
    // a file without a queue: its creator is removing it (the name may be the next exchange's
    // a moment later), so it is neither removed nor given a queue
    testsupport::writeText(folder + "/mq_4", "");
    EXPECT_EQ(serveQueue(folder + "/mq_4"), QueueVisit::LEFTOVER);
    EXPECT_TRUE(std::filesystem::exists(folder + "/mq_4"));
    EXPECT_THROW(MessageQueue(folder + "/mq_4", MessageQueue::OPEN), ipc::MessageQueueError);

    // a queue that others may write to is never read
    // (a key another test's queue holds is no queue of this test's: the file is set aside, keeping its
    // inode taken, and one of another inode gives another key)
    int open = -1;
    for (int attempt = 0; open == -1 && attempt < 16; ++attempt) {
        if (attempt > 0)
            std::filesystem::rename(folder + "/mq_5", folder + "/taken-" + std::to_string(attempt));
        testsupport::writeText(folder + "/mq_5", "");
        open = ::msgget(::ftok((folder + "/mq_5").c_str(), 'A'), IPC_CREAT | IPC_EXCL | 0666);
    }
    ASSERT_NE(open, -1);
    MessageQueue(folder + "/mq_5", MessageQueue::OPEN)
        .push(request("{}", NO_CONNECTION, "/v1/x"), MessageQueue::REQUEST);
    EXPECT_EQ(serveQueue(folder + "/mq_5"), QueueVisit::FOREIGN);
    msqid_ds state{};
    ::msgctl(open, IPC_STAT, &state);
    EXPECT_EQ(state.msg_qnum, 1u);
    ipc::removeMessageQueue(folder + "/mq_5");

    MessageQueue queue(folder + "/mq_6", MessageQueue::CREATE);
    EXPECT_EQ(serveQueue(queue.path()), QueueVisit::PENDING);
    roundTrip(queue, request("{}", NO_CONNECTION, "/v1/x"));
    EXPECT_EQ(serveQueue(queue.path()), QueueVisit::IDLE);
}

TEST_F(RequestLoopTest, LoopServesEveryQueueAndEndsWithTheServer)
{
    LoopThread loop(installation.path(), folder);
    std::atomic<std::uint64_t> counter{1};
    std::vector<testsupport::TestThread> clients;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            auto queue = MessageQueue::createFresh(folder, counter);
            queue.mark(MessageQueue::CLAIM);
            queue.push(request("{}", NO_CONNECTION, "/v1/x"), MessageQueue::REQUEST);
            const auto answer = nlohmann::json::parse(
                queue.pop(MessageQueue::ANSWER, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
            answered += answer["error"]["code"] == 102 ? 1 : 0;
        });
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(answered, 8);

    // a queue left behind, then the server goes away
    MessageQueue left(folder + "/mq_40", MessageQueue::CREATE);
    testsupport::writeText(folder + "/keep.txt", "");
    const auto stopped = std::chrono::steady_clock::now();
    loop.endWithTheServer();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(500));
    EXPECT_FALSE(std::filesystem::exists(folder + "/mq_40"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/keep.txt"));
}

namespace
{

// The threads of this process.
std::set<std::string> threads()
{
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(task.path().filename());
    return ids;
}

// The times the threads of this process but those given went to sleep (each wake-up follows one).
long long sleepsBeside(const std::set<std::string>& others)
{
    long long sleeps = 0;
    for (const auto& id : threads()) {
        if (others.count(id) != 0)
            continue;
        std::ifstream status("/proc/self/task/" + id + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                sleeps += std::stoll(line.substr(line.find(':') + 1));
    }
    return sleeps;
}

} // namespace

// At rest the loop and the threads beside it sleep until a request or the server's end comes, and
// both are still met at once.
TEST_F(RequestLoopTest, AtRestTheLoopSleepsUntilARequestOrTheServersEnd)
{
    const BrowserOfThisUser browser;
    const auto before = threads();
    LoopThread loop(installation.path(), folder);
    std::atomic<std::uint64_t> counter{1};
    const auto answerOf = [&] {
        auto queue =
            sent(folder, counter,
                 request(R"({"params":{},"sessionId":"s"})", browser.connection, "/v1/session/ping"));
        const auto sentAt = std::chrono::steady_clock::now();
        EXPECT_FALSE(queue.pop(MessageQueue::ANSWER, sentAt + std::chrono::seconds(10)).empty());
        return std::chrono::steady_clock::now() - sentAt;
    };
    // the loop's threads have each been through a request
    answerOf();
    const long long sleeps = sleepsBeside(before);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // (a look every few seconds; a loop that polls sleeps hundreds of times)
    EXPECT_LT(sleepsBeside(before) - sleeps, 30);

    EXPECT_LT(answerOf(), std::chrono::seconds(1));
    const auto stopped = std::chrono::steady_clock::now();
    loop.endWithTheServer();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(500));
}

// A reinstallation made the installation anew while this request process was busy, and the new server
// started a request process of its own: this one leaves the folder to it, its queues untouched.
TEST_F(RequestLoopTest, LoopEndsWhenAnotherRequestProcessHoldsTheFolder)
{
    LoopThread loop(installation.path(), folder);
    MessageQueue waiting(folder + "/mq_7", MessageQueue::CREATE);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    testsupport::TestChild other;
    if (other.inChild()) {
        const front::RequestProcessMark mark(folder);
        const char held = mark.servedByAnother() ? 0 : 1;
        [[maybe_unused]] const auto written = ::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 1);
    loop.join();
    EXPECT_TRUE(std::filesystem::exists(folder + "/mq_7")) << "the other process's queue stays";
    other.end();
    ::close(ready[0]);
    ::close(ready[1]);
}

// Requests are read side by side as they arrive: a small one is answered while a large text is still
// on its way (its sender paused halfway), and the large one is answered once it is whole.
TEST_F(RequestLoopTest, ASmallRequestIsServedWhileALargeTextArrives)
{
    LoopThread loop(installation.path(), folder);
    std::atomic<std::uint64_t> counter{1};
    const std::string large = request(std::string(256 * 1024, 'a'), NO_CONNECTION, "/v1/digest");
    const std::size_t half = large.size() / 2;
    std::promise<void> halfSent, smallAnswered;
    // the chunks of the large text from one offset to another, as push() sends them
    const auto send = [&large](const MessageQueue& queue, std::size_t from, std::size_t to) {
        for (std::size_t offset = from; offset < to; offset += ipc::QUEUE_CHUNK) {
            ipc::QueueMessage message{};
            message.mtype = MessageQueue::REQUEST;
            large.copy(message.text, ipc::QUEUE_CHUNK, offset);
            message.last = offset + ipc::QUEUE_CHUNK >= large.size() ? 1 : 0;
            while (::msgsnd(static_cast<int>(queue.identifier()), &message, ipc::QUEUE_MESSAGE_SIZE, 0) == -1 &&
                   errno == EINTR) {
            }
        }
    };
    testsupport::TestThread largeSender([&] {
        auto queue = MessageQueue::createFresh(folder, counter);
        queue.mark(MessageQueue::CLAIM);
        const std::size_t cut = half - half % ipc::QUEUE_CHUNK;
        send(queue, 0, cut);
        halfSent.set_value();
        // the rest only once the small request has its answer (or the test has given up on it)
        smallAnswered.get_future().wait_for(std::chrono::seconds(20));
        send(queue, cut, large.size());
        try {
            const auto answer = nlohmann::json::parse(
                queue.pop(MessageQueue::ANSWER, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
            EXPECT_EQ(answer["error"]["code"], 102);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the large request was not answered: " << error.what();
        }
    });
    halfSent.get_future().wait();
    auto small = MessageQueue::createFresh(folder, counter);
    small.mark(MessageQueue::CLAIM);
    small.push(request("{}", NO_CONNECTION, "/v1/x"), MessageQueue::REQUEST);
    try {
        const auto answer = nlohmann::json::parse(
            small.pop(MessageQueue::ANSWER, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
        EXPECT_EQ(answer["error"]["code"], 102);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the small request waited for the large text: " << error.what();
    }
    smallAnswered.set_value();
    largeSender.join();
    loop.endWithTheServer();
}

// An IPv6 connection crosses the queue with both its addresses whole; a half-named or malformed one
// names no connection, which the same-user check refuses.
TEST(QueuedConnection, IPv6AddressesCrossTheQueueWhole)
{
    const std::string loopback6(31, '0');
    nlohmann::json request{
        {"address", 0},         {"localAddress", 0},           {"localPort", htons(1113)},
        {"port", htons(40000)}, {"address6", loopback6 + "1"}, {"localAddress6", loopback6 + "1"}};
    auto connection = mac::connectionOfRequest(request);
    EXPECT_EQ(connection.ipv6, 1);
    EXPECT_EQ(std::memcmp(connection.peer_address6, &in6addr_loopback, 16), 0);
    EXPECT_EQ(std::memcmp(connection.local_address6, &in6addr_loopback, 16), 0);
    EXPECT_EQ(connection.peer_port, htons(40000));
    EXPECT_EQ(connection.local_port, htons(1113));

    for (const auto& [member, value] : std::vector<std::pair<const char*, nlohmann::json>>{
             {"address6", loopback6}, {"localAddress6", nullptr}, {"address6", 1}}) {
        auto broken = request;
        broken[member] = value;
        connection = mac::connectionOfRequest(broken);
        EXPECT_EQ(connection.ipv6, 0) << member;
        EXPECT_EQ(connection.peer_port, 0) << member;
    }
    // without the IPv6 members the connection stays IPv4
    request.erase("address6");
    request.erase("localAddress6");
    EXPECT_EQ(mac::connectionOfRequest(request).ipv6, 0);
    EXPECT_EQ(mac::connectionOfRequest(request).peer_port, htons(40000));
}
