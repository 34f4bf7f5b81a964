#include "vaviravozor/front/MessageQueue.h"

#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

using ipc::MessageQueue;

namespace
{

msqid_ds queueState(const MessageQueue& queue)
{
    msqid_ds state{};
    EXPECT_EQ(::msgctl(static_cast<int>(queue.identifier()), IPC_STAT, &state), 0);
    return state;
}

} // namespace

TEST(MessageQueue, TextsAreCutInto511ByteChunksWithTheLastOneMarked)
{
    testsupport::TempFolder folder;
    struct Case {
        std::size_t length;
        unsigned long messages;
    };
    for (const Case& c : {Case{1, 1}, Case{511, 1}, Case{512, 2}, Case{1022, 2}, Case{1023, 3}}) {
        MessageQueue queue(folder / "mq_1", MessageQueue::CREATE);
        std::string text(c.length, 'x');
        text.back() = 'y';
        queue.push(text, MessageQueue::REQUEST);
        EXPECT_EQ(queueState(queue).msg_qnum, c.messages) << c.length;
        EXPECT_EQ(queue.pop(MessageQueue::REQUEST), text) << c.length;
    }
}

TEST(MessageQueue, LargeTextsTravelWhileTheOtherSideReads)
{
    testsupport::TempFolder folder;
    MessageQueue creator(folder / "mq_7", MessageQueue::CREATE);
    MessageQueue opener(folder / "mq_7", MessageQueue::OPEN);
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += std::to_string(i) + ",";
    std::thread reader([&] {
        const auto request = opener.pop(MessageQueue::REQUEST);
        opener.push("answer of " + std::to_string(request.size()), MessageQueue::ANSWER);
    });
    creator.push(text, MessageQueue::REQUEST);
    EXPECT_EQ(creator.pop(MessageQueue::ANSWER), "answer of " + std::to_string(text.size()));
    reader.join();
}

// A bounded receive of a text that is larger than the queue's room: the sender refills the queue
// as soon as a chunk is read, so the waits between chunks must not keep the long steps grown while
// the text had not begun (they made a 4 MiB answer take over 5 s instead of a few milliseconds).
TEST(MessageQueue, ABoundedReceiveTakesALargeTextAtTheSendersPace)
{
    testsupport::TempFolder folder;
    MessageQueue creator(folder / "mq_8", MessageQueue::CREATE);
    MessageQueue opener(folder / "mq_8", MessageQueue::OPEN);
    std::string text(4 << 20, 'a');
    for (std::size_t i = 0; i < text.size(); i += 4093)
        text[i] = static_cast<char>('b' + i % 20);
    std::thread answerer([&] {
        // the answer begins only after the receiver's steps have grown to their longest
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        opener.push(text, MessageQueue::ANSWER);
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = creator.pop(MessageQueue::ANSWER, start + std::chrono::seconds(60));
    const auto took = std::chrono::steady_clock::now() - start;
    answerer.join();
    EXPECT_EQ(answer, text);
    // well below the 5 s the grown steps took, with room for a machine busy with the rest of the suite
    EXPECT_LT(took, std::chrono::milliseconds(300 + 3000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST(MessageQueue, CreatorMakesAPrivateQueueAndRemovesItWithItsFile)
{
    testsupport::TempFolder folder;
    const std::string path = folder / "mq_3";
    long identifier = -1;
    {
        MessageQueue queue(path, MessageQueue::CREATE);
        identifier = queue.identifier();
        EXPECT_TRUE(queue.isPrivateToCurrentUser());
        EXPECT_EQ(queueState(queue).msg_perm.mode & 0777, 0600u);
        EXPECT_TRUE(std::filesystem::exists(path));
        // nothing but the queue file is left in the folder
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    msqid_ds state{};
    EXPECT_EQ(::msgctl(static_cast<int>(identifier), IPC_STAT, &state), -1);
}

TEST(MessageQueue, ALeftoverFileIsNeverTakenOverByANewExchange)
{
    testsupport::TempFolder folder;
    const std::string path = folder / "mq_5";
    // a crashed exchange left its queue with an unread answer behind
    MessageQueue leftover(path, MessageQueue::CREATE);
    MessageQueue(path, MessageQueue::OPEN).push("stale answer", MessageQueue::ANSWER);
    try {
        MessageQueue fresh(path, MessageQueue::CREATE);
        FAIL() << "a creator attached to a leftover queue";
    } catch (const ipc::MessageQueueError& error) {
        EXPECT_EQ(error.code(), 202);
        EXPECT_EQ(error.data(), "function: link, errno: " + std::to_string(EEXIST));
    }
    EXPECT_EQ(leftover.pop(MessageQueue::ANSWER), "stale answer");
}

TEST(MessageQueue, FreshQueuesSkipTakenNumbersAndWrapAt64)
{
    testsupport::TempFolder folder;
    testsupport::writeText(folder / "mq_62", "");
    std::atomic<std::uint64_t> counter{62};
    MessageQueue first = MessageQueue::createFresh(folder.path(), counter);
    MessageQueue second = MessageQueue::createFresh(folder.path(), counter);
    EXPECT_EQ(first.path(), folder / "mq_63");
    EXPECT_EQ(second.path(), folder / "mq_0");
}

TEST(MessageQueue, FreshQueueGivesUpWhenEveryNumberStaysTaken)
{
    testsupport::TempFolder folder;
    for (int n = 0; n < 64; ++n)
        testsupport::writeText(folder / ("mq_" + std::to_string(n)), "");
    std::atomic<std::uint64_t> counter{1};
    EXPECT_THROW(MessageQueue::createFresh(folder.path(), counter, std::chrono::milliseconds(50)),
                 ipc::MessageQueueError);
}

TEST(MessageQueue, OpeningAFileWithoutAQueueFailsInMsgget)
{
    testsupport::TempFolder folder;
    testsupport::writeText(folder / "mq_9", "");
    try {
        MessageQueue queue(folder / "mq_9", MessageQueue::OPEN);
        FAIL();
    } catch (const ipc::MessageQueueError& error) {
        EXPECT_EQ(error.data(), "function: msgget, errno: " + std::to_string(ENOENT));
    }
    EXPECT_THROW(MessageQueue(folder / "mq_9", 2), ipc::MessageQueueError);
}

TEST(MessageQueue, BoundedWaitEndsAtItsDeadlineOrWhenThePeerIsGone)
{
    testsupport::TempFolder folder;
    MessageQueue queue(folder / "mq_1", MessageQueue::CREATE);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(queue.pop(MessageQueue::ANSWER, start + std::chrono::milliseconds(100)), ipc::WaitTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    const auto again = std::chrono::steady_clock::now();
    // a peer that is gone is no time-out: the front recovers from it as from a broken queue
    try {
        queue.pop(MessageQueue::ANSWER, again + std::chrono::seconds(30), [] { return false; });
        ADD_FAILURE() << "no error";
    } catch (const ipc::WaitTimedOut&) {
        ADD_FAILURE() << "taken for a time-out";
    } catch (const ipc::MessageQueueError& error) {
        EXPECT_EQ(error.error(), ETIMEDOUT);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(3));
    EXPECT_FALSE(queue.tryPop(MessageQueue::ANSWER).has_value());
}

TEST(MessageQueue, WaitingReceiveFailsWhenTheQueueIsRemoved)
{
    testsupport::TempFolder folder;
    MessageQueue queue(folder / "mq_2", MessageQueue::CREATE);
    std::thread remover([path = queue.path()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ipc::removeMessageQueue(path);
    });
    try {
        queue.pop(MessageQueue::ANSWER);
        FAIL();
    } catch (const ipc::MessageQueueError& error) {
        EXPECT_EQ(error.data(), "function: msgrcv, errno: " + std::to_string(EIDRM));
    }
    remover.join();
}

TEST(MessageQueue, RemovalOfLeftoversTouchesOnlyQueueFiles)
{
    testsupport::TempFolder folder;
    testsupport::writeText(folder / "stray.txt", "keep");
    testsupport::writeText(folder / "mq_4", "");
    ipc::removeMessageQueue(folder / "stray.txt");
    ipc::removeMessageQueue(folder / "mq_4");
    EXPECT_TRUE(std::filesystem::exists(folder / "stray.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "mq_4"));
}

// The request process gives up a queue by its id alone: the name already belongs to the next
// exchange, whose file must stay.
TEST(MessageQueue, DiscardingAQueueLeavesTheFileOfTheNextExchangeWithTheName)
{
    testsupport::TempFolder folder;
    const std::string path = folder / "mq_7";
    std::optional<MessageQueue> first(std::in_place, path, MessageQueue::CREATE);
    MessageQueue seen(path, MessageQueue::OPEN);
    // the first exchange ends; the next one takes the same name
    first.reset();
    MessageQueue next(path, MessageQueue::CREATE);
    seen.discard();
    EXPECT_TRUE(std::filesystem::exists(path));
    next.push("request", MessageQueue::REQUEST);
    EXPECT_EQ(MessageQueue(path, MessageQueue::OPEN).tryPop(MessageQueue::REQUEST), "request");
}

TEST(MessageQueue, ARequestNobodyTakesIsTakenBackUnread)
{
    testsupport::TempFolder folder;
    MessageQueue creator(folder / "mq_8", MessageQueue::CREATE);
    MessageQueue opener(folder / "mq_8", MessageQueue::OPEN);
    const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(300); };

    // a text larger than the queue's room: sending gives up at the deadline, the rest unsent
    const std::string large(64 * 1024, 'r');
    EXPECT_FALSE(creator.push(large, MessageQueue::REQUEST, soon()));
    EXPECT_GT(queueState(creator).msg_qnum, 0u);
    EXPECT_FALSE(creator.waitReceived(soon()));
    // ... or as soon as the caller stops waiting, asked about once a second
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(creator.push(large, MessageQueue::REQUEST, asked + std::chrono::seconds(30), [] { return false; }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    // nobody received anything: taking back finds the request's first chunk
    EXPECT_TRUE(creator.withdraw(MessageQueue::REQUEST));
    EXPECT_FALSE(creator.withdraw(MessageQueue::ANSWER));
}

TEST(MessageQueue, ARequestThatIsTakenIsNotWithdrawn)
{
    testsupport::TempFolder folder;
    MessageQueue creator(folder / "mq_9", MessageQueue::CREATE);
    MessageQueue opener(folder / "mq_9", MessageQueue::OPEN);
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string large(64 * 1024, 'r');
    std::thread reader([&] { EXPECT_EQ(opener.pop(MessageQueue::REQUEST), large); });
    // the room frees as the reader reads: the whole text goes
    EXPECT_TRUE(creator.push(large, MessageQueue::REQUEST, later));
    reader.join();
    EXPECT_TRUE(creator.waitReceived(later));
    EXPECT_FALSE(creator.withdraw(MessageQueue::REQUEST));
}
