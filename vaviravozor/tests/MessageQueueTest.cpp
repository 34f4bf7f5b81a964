#include "vaviravozor/front/MessageQueue.h"

#include "base/fs/tests/TestSupport.h"
#include "base/l10n/SignerTexts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

using ipc::MessageQueue;

namespace
{

msqid_ds queueState(const MessageQueue& queue)
{
    msqid_ds state{};
    EXPECT_EQ(::msgctl(static_cast<int>(queue.identifier()), IPC_STAT, &state), 0);
    return state;
}

bool queueExists(long identifier)
{
    msqid_ds state{};
    return ::msgctl(static_cast<int>(identifier), IPC_STAT, &state) == 0;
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
    testsupport::TestThread reader([&] {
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
    testsupport::TestThread answerer([&] {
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
    const MessageQueue taken(folder / "mq_62", MessageQueue::CREATE);
    std::atomic<std::uint64_t> counter{62};
    MessageQueue first = MessageQueue::createFresh(folder.path(), counter);
    MessageQueue second = MessageQueue::createFresh(folder.path(), counter);
    EXPECT_EQ(first.path(), folder / "mq_63");
    EXPECT_EQ(second.path(), folder / "mq_0");
}

TEST(MessageQueue, FreshQueueGivesUpWhenEveryNumberStaysTaken)
{
    testsupport::TempFolder folder;
    std::vector<MessageQueue> taken;
    for (int n = 0; n < 64; ++n)
        taken.emplace_back(folder / ("mq_" + std::to_string(n)), MessageQueue::CREATE);
    std::atomic<std::uint64_t> counter{1};
    EXPECT_THROW(MessageQueue::createFresh(folder.path(), counter, std::chrono::milliseconds(50)),
                 ipc::MessageQueueError);
    for (const auto& queue : taken)
        EXPECT_TRUE(queueExists(queue.identifier())) << queue.path();
}

// Creators that died with their exchanges in flight (killed server workers) leave every name taken:
// the names are reclaimed, their queues removed, and the next exchange goes on at once. What a live
// creator holds is never taken, even while it is stopped; nor is a queue that a leftover file names
// but that was not made for that file (another exchange's, of this user).
TEST(MessageQueue, NamesOfCreatorsThatAreGoneAreReclaimed)
{
    testsupport::TempFolder folder;
    // a worker that made a queue under every name and was killed
    int made[2];
    ASSERT_EQ(::pipe(made), 0);
    const pid_t worker = ::fork();
    if (worker == 0) {
        std::vector<MessageQueue> inFlight;
        for (int n = 0; n < 64; ++n)
            inFlight.emplace_back(folder / ("mq_" + std::to_string(n)), MessageQueue::CREATE);
        for (const auto& queue : inFlight) {
            const long id = queue.identifier();
            [[maybe_unused]] const auto written = ::write(made[1], &id, sizeof id);
        }
        ::pause();
        ::_exit(0);
    }
    ::close(made[1]);
    std::vector<long> dead(64);
    for (auto& id : dead)
        ASSERT_EQ(::read(made[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
    ::close(made[0]);
    // a live creator, stopped, keeps mq_9; a leftover mq_10 names another live exchange's queue
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t stopped = ::fork();
    if (stopped == 0) {
        const MessageQueue held(folder / "mq_9_", MessageQueue::CREATE);
        [[maybe_unused]] const auto written = ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::kill(worker, SIGKILL);
    ASSERT_EQ(::waitpid(worker, nullptr, 0), worker);
    for (const int n : {9, 10}) {
        std::filesystem::remove(folder / ("mq_" + std::to_string(n)));
        ::msgctl(static_cast<int>(dead[n]), IPC_RMID, nullptr);
    }
    std::filesystem::rename(folder / "mq_9_", folder / "mq_9");
    ::kill(stopped, SIGSTOP);
    const MessageQueue other(folder / "other", MessageQueue::CREATE);
    testsupport::writeText(folder / "mq_10", std::to_string(other.identifier()));

    std::atomic<std::uint64_t> counter{8};
    const auto started = std::chrono::steady_clock::now();
    std::vector<MessageQueue> next;
    for (int n = 0; n < 3; ++n)
        next.push_back(MessageQueue::createFresh(folder.path(), counter, std::chrono::milliseconds(100)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(next[0].path(), folder / "mq_8");
    EXPECT_EQ(next[1].path(), folder / "mq_10") << "the live creator's name is skipped";
    EXPECT_EQ(next[2].path(), folder / "mq_11");
    EXPECT_FALSE(queueExists(dead[8])) << "the dead creator's queue is removed with its name";
    EXPECT_TRUE(queueExists(dead[12])) << "names are reclaimed only as they come up";
    EXPECT_TRUE(queueExists(other.identifier())) << "a queue not made for the file stays";
    msqid_ds held{};
    const key_t heldKey = ::ftok((folder / "mq_9").c_str(), 'A');
    EXPECT_EQ(::msgctl(::msgget(heldKey, 0), IPC_STAT, &held), 0) << "the stopped creator's queue stays";
    // the rest of the dead worker's queues go as their names are taken again
    for (int n = 0; n < 60; ++n)
        next.push_back(MessageQueue::createFresh(folder.path(), counter, std::chrono::milliseconds(100)));
    for (int n = 0; n < 64; ++n)
        EXPECT_FALSE(queueExists(dead[n])) << n;
    ::kill(stopped, SIGKILL);
    ::waitpid(stopped, nullptr, 0);
    // the killed creator's queue would outlive the test
    ::msgctl(::msgget(heldKey, 0), IPC_RMID, nullptr);
    ::close(ready[0]);
    ::close(ready[1]);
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
    testsupport::TestThread remover([path = queue.path()] {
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
    testsupport::TestThread reader([&] { EXPECT_EQ(opener.pop(MessageQueue::REQUEST), large); });
    // the room frees as the reader reads: the whole text goes
    EXPECT_TRUE(creator.push(large, MessageQueue::REQUEST, later));
    reader.join();
    EXPECT_TRUE(creator.waitReceived(later));
    EXPECT_FALSE(creator.withdraw(MessageQueue::REQUEST));
}

namespace
{

// Takes every file the small file system mounted on folder has left: it is given a few, then empty
// files are made until no more can be.
bool useEveryFile(const std::string& folder)
{
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT, "size=256k,nr_inodes=32,mode=1777") != 0)
        return false;
    for (int n = 0;; ++n) {
        const std::string name = folder + "/inode" + std::to_string(n);
        const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd == -1)
            return errno == ENOSPC;
        ::close(fd);
    }
}

std::string diskFullText()
{
    return orvex_signer::localization().message("QS-008013");
}

} // namespace

// A full disk, without a free block (a queue's file holds no data) or without a free file either (a
// queue's file is made only while there is room; the files of ended exchanges are kept for then): a
// request still crosses the queues. Past the files kept, a queue that cannot be made says that the disk
// is full, naming the call that failed.
TEST(MessageQueue, ExchangesGoOnWhenTheDiskIsFull)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    const testsupport::TempFolder mountPoint;
    for (const bool noFileLeft : {false, true}) {
        SCOPED_TRACE(noFileLeft ? "no block and no file left" : "no block left");
        const auto onTheSmallDisk = [&] {
            const std::string folder = mountPoint.path();
            // an exchange while there was room
            MessageQueue(folder + "/mq_1", MessageQueue::CREATE).push("x", MessageQueue::REQUEST);
            EXPECT_TRUE(testsupport::fillFileSystem(folder, 0));
            if (noFileLeft)
                EXPECT_TRUE(useEveryFile(folder));
            long identifier = -1;
            {
                MessageQueue queue(folder + "/mq_2", MessageQueue::CREATE);
                identifier = queue.identifier();
                MessageQueue(folder + "/mq_2", MessageQueue::OPEN).push("{}", MessageQueue::REQUEST);
                EXPECT_EQ(queue.pop(MessageQueue::REQUEST), "{}");
            }
            EXPECT_FALSE(std::filesystem::exists(folder + "/mq_2"));
            EXPECT_FALSE(queueExists(identifier));
            if (!noFileLeft)
                return true;
            // the one file kept is in use: the next queue has none
            const MessageQueue inUse(folder + "/mq_3", MessageQueue::CREATE);
            try {
                MessageQueue(folder + "/mq_4", MessageQueue::CREATE);
                ADD_FAILURE() << "a queue was made without a file";
            } catch (const ipc::MessageQueueError& error) {
                EXPECT_EQ(error.code(), 202);
                EXPECT_EQ(error.what(), diskFullText());
                EXPECT_EQ(error.data(), "function: open, errno: " + std::to_string(ENOSPC));
            }
            EXPECT_FALSE(std::filesystem::exists(folder + "/mq_4"));
            return true;
        };
        EXPECT_EQ(testsupport::inSmallFileSystem(mountPoint.path(), 256, onTheSmallDisk), 0);
    }
}

// A creator killed on a full disk leaves its name to be reclaimed as any other: the queue named by the
// file's record goes with it.
TEST(MessageQueue, ANameLeftOnAFullDiskIsReclaimedWithItsQueue)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    const testsupport::TempFolder mountPoint;
    const auto onTheSmallDisk = [&] {
        const std::string folder = mountPoint.path();
        EXPECT_TRUE(testsupport::fillFileSystem(folder, 0));
        int made[2];
        EXPECT_EQ(::pipe(made), 0);
        const pid_t creator = ::fork();
        if (creator == 0) {
            const MessageQueue queue(folder + "/mq_7", MessageQueue::CREATE);
            const long id = queue.identifier();
            [[maybe_unused]] const auto written = ::write(made[1], &id, sizeof id);
            ::pause();
            ::_exit(0);
        }
        long dead = -1;
        EXPECT_EQ(::read(made[0], &dead, sizeof dead), static_cast<ssize_t>(sizeof dead));
        ::close(made[0]);
        ::close(made[1]);
        ::kill(creator, SIGKILL);
        ::waitpid(creator, nullptr, 0);
        EXPECT_TRUE(queueExists(dead));
        std::atomic<std::uint64_t> counter{7};
        const auto fresh = MessageQueue::createFresh(folder, counter, std::chrono::milliseconds(100));
        EXPECT_EQ(fresh.path(), folder + "/mq_7");
        EXPECT_FALSE(queueExists(dead)) << "the killed creator's queue outlived its name";
        ::msgctl(static_cast<int>(dead), IPC_RMID, nullptr);
        return true;
    };
    EXPECT_EQ(testsupport::inSmallFileSystem(mountPoint.path(), 256, onTheSmallDisk), 0);
}
