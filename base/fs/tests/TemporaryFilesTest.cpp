#include "base/fs/Descriptor.h"
#include "base/fs/Files.h"
#include "base/fs/TemporaryFiles.h"
#include "base/fs/tests/StraceProbe.h"
#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

using testsupport::Bytes;
using testsupport::TempFolder;

namespace
{

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A child that stays until it is killed, having told its temporary file name for target.
struct LiveWriter {
    pid_t pid = -1;
    std::string temporary;

    explicit LiveWriter(const std::string& target)
    {
        int channel[2];
        if (::pipe(channel) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            const std::string name = filesys::temporaryNameFor(target);
            (void)!::write(channel[1], name.data(), name.size());
            ::close(channel[1]);
            ::pause();
            ::_exit(0);
        }
        ::close(channel[1]);
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
            temporary.append(buffer, static_cast<std::size_t>(got));
        ::close(channel[0]);
    }
    ~LiveWriter()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// A process id that belonged to a process that has ended (and was reaped).
pid_t endedProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

} // namespace

TEST(TemporaryFiles, NameCarriesTheWriterAndItsStartTime)
{
    const std::string name = filesys::temporaryNameFor("/x/file");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(name, parts, std::regex(R"(/x/file\.tmp-(\d+)-(\d+)-\d+)"))) << name;
    EXPECT_EQ(parts[1].str(), std::to_string(::getpid()));
    EXPECT_NE(parts[2].str(), "0");
    EXPECT_NE(filesys::temporaryNameFor("/x/file"), name);
}

// Only the temporary files of the same target whose writer is gone are removed: a live writer's file
// stays, one named by a live process id but another start time (the id given to a later process) goes.
TEST(TemporaryFiles, LeftoversOfGoneWritersAreRemovedOthersStay)
{
    const TempFolder folder;
    const std::string target = folder / "store";
    const LiveWriter live(target);
    ASSERT_FALSE(live.temporary.empty());
    const std::smatch parts = [&] {
        std::smatch found;
        std::regex_match(live.temporary, found, std::regex(R"(.*\.tmp-(\d+)-(\d+)-(\d+))"));
        return found;
    }();
    ASSERT_EQ(parts.size(), 4u);
    const std::string livePid = parts[1].str();
    const std::string reusedStart = std::to_string(std::stoull(parts[2].str()) + 1);
    const std::string ended = std::to_string(endedProcessId());

    struct Case {
        std::string name;
        bool stays;
    };
    const std::vector<Case> cases = {
        {"store.tmp-" + livePid + "-" + parts[2].str() + "-" + parts[3].str(), true},  // the live writer's
        {"store.tmp-" + livePid + "-" + reusedStart + "-0", false},                     // its id, reused
        {"store.tmp-" + ended + "-123-0", false},                                       // writer ended
        {"store.tmp-" + ended + "-7", false},                                           // older naming
        {"store.tmp-" + livePid + "-7", true},                                          // older naming, live id
        {filesys::temporaryNameFor(target).substr(folder.path().size() + 1), true},    // this process's own
        {"store.tmp-notanumber", true},
        {"store.tmp-" + ended + "-1-2-3", true},                                        // not a name we make
        {"other.tmp-" + ended + "-123-0", true},                                        // another target's
        {"store", true},
    };
    for (const Case& c : cases)
        testsupport::writeText(folder / c.name, "sealed under a password that never took effect");

    filesys::removeLeftoverTemporaries(target);
    const std::vector<std::string> left = namesIn(folder.path());
    for (const Case& c : cases)
        EXPECT_EQ(std::count(left.begin(), left.end(), c.name), c.stays ? 1 : 0) << c.name;
}

// Run only under strace by the tests below: replaces the file named by the environment.
TEST(TemporaryFilesProbe, DISABLED_ReplaceFileOfEnvironment)
{
    filesys::writePrivateFileAtomically(std::getenv("ORVEX_PROBE_PATH"), testsupport::toBytes("new content"));
}

// A writer killed (SIGKILL as strace delivers it on entry to its flush) leaves the old file whole and a
// temporary file; the next write of that file removes it.
TEST(TemporaryFiles, TheNextWriteRemovesWhatAKilledWriteLeft)
{
    const TempFolder folder;
    const std::string target = folder / "store";
    testsupport::writeText(target, "old content");
    EXPECT_NE(testsupport::runProbeUnderStrace("TemporaryFilesProbe.*", "-o /dev/null -e inject=fsync:signal=KILL:when=1",
                                               "ORVEX_PROBE_PATH='" + target + "'"),
              0);
    EXPECT_EQ(testsupport::readBytes(target), testsupport::toBytes("old content"));
    const std::vector<std::string> afterKill = namesIn(folder.path());
    ASSERT_EQ(afterKill.size(), 2u);
    EXPECT_TRUE(afterKill[1].starts_with("store.tmp-")) << afterKill[1];

    filesys::writePrivateFileAtomically(target, testsupport::toBytes("newer"));
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"store"});
    EXPECT_EQ(testsupport::readBytes(target), testsupport::toBytes("newer"));
}

// A power cut right after the rename must not bring the old file back: the folder is flushed after the
// rename, as strace records (fsync of a descriptor of the folder, after the rename onto the target).
TEST(TemporaryFiles, TheFolderIsFlushedAfterTheRename)
{
    const TempFolder folder;
    const std::string target = folder / "store";
    const std::string trace = folder.path() + ".trace";
    ASSERT_EQ(testsupport::runProbeUnderStrace("TemporaryFilesProbe.*",
                                               "-y -o '" + trace + "' -e trace=rename,renameat,renameat2,fsync",
                                               "ORVEX_PROBE_PATH='" + target + "'"),
              0);
    EXPECT_TRUE(testsupport::folderFlushedAfter(trace, "rename", target, folder.path()));
    std::filesystem::remove(trace);
    EXPECT_EQ(testsupport::readBytes(target), testsupport::toBytes("new content"));
}

// Only the exact form a writer gives its temporary files counts as one: names a user may give a file
// of their own with ".tmp-" in it do not.
TEST(TemporaryFiles, OnlyTheExactFormIsATemporaryName)
{
    const std::pair<std::string, bool> cases[] = {
        {"pay.xml.tmp-1-2-3", true},       {"a.tmp-12345-678901-0", true},  {"a.tmp-1-2-3.tmp-4-5-6", true},
        {"a.tmp-1-2", false},              {"a.tmp-1-2-3-4", false},        {"a.tmp-1-2-3.bak", false},
        {"a.tmp-x-2-3", false},            {"a.tmp--2-3", false},           {"a.tmp-1-2-", false},
        {"a.tmp-2024", false},             {"a.TMP-1-2-3", false},          {".tmp-1-2-3", false},
        {"a.tmp-1-2-3 ", false},           {"a.tmp-+1-2-3", false},         {"a.tmp-1-2-123456789012345678901", false},
        {"report.tmp-draft.xml", false},   {"a", false},
    };
    for (const auto& [name, temporary] : cases)
        EXPECT_EQ(filesys::isTemporaryName(name), temporary) << name;
    EXPECT_TRUE(filesys::isTemporaryName(std::filesystem::path(filesys::temporaryNameFor("/x/pay.xml")).filename().string()));
}

// The temporary name of a name as long as a name may be fits in a name too, keeps the form, and what a
// gone writer left under it is removed like any other leftover.
TEST(TemporaryFiles, ALongNameGetsATemporaryNameThatFits)
{
    const TempFolder folder;
    const std::string longest(255, 'L');
    const std::string temporary = std::filesystem::path(filesys::temporaryNameFor(folder / longest)).filename().string();
    EXPECT_EQ(temporary.size(), 255u);
    EXPECT_TRUE(temporary.starts_with(std::string(200, 'L'))) << temporary;
    EXPECT_TRUE(filesys::isTemporaryName(temporary)) << temporary;

    const std::string suffix = ".tmp-" + std::to_string(endedProcessId()) + "-1-0";
    const std::string leftover = longest.substr(0, 255 - suffix.size()) + suffix;
    const std::string another = std::string(255 - suffix.size(), 'M') + suffix;
    testsupport::writeText(folder / leftover, "left");
    testsupport::writeText(folder / another, "another name's");
    filesys::writeFileAtomically(folder / longest, std::string_view("whole"));
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{longest, another}));
    EXPECT_EQ(testsupport::readBytes(folder / longest), testsupport::toBytes("whole"));
}

// One pass over a folder removes what gone writers left beside any of its names, in the exact form only:
// the older two-number form, which a user's own file may have, is left to the writes of its own name.
TEST(TemporaryFiles, AFolderSweepRemovesGoneWritersLeftoversOfEveryName)
{
    const TempFolder folder;
    const LiveWriter live(folder / "live");
    ASSERT_FALSE(live.temporary.empty());
    const std::string ended = std::to_string(endedProcessId());
    const std::pair<std::string, bool> cases[] = {
        {"a.tmp-" + ended + "-1-0", false},
        {"b.xml.tmp-" + ended + "-5-7", false},
        {std::filesystem::path(live.temporary).filename().string(), true},
        {std::filesystem::path(filesys::temporaryNameFor(folder / "mine")).filename().string(), true},
        {"c.tmp-" + ended + "-7", true},
        {"d.tmp-" + ended + "-1-0.bak", true},
        {"e.tmp-draft", true},
        {"f", true},
    };
    for (const auto& [name, stays] : cases)
        testsupport::writeText(folder / name, name);
    const filesys::Descriptor opened(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    filesys::removeLeftoverTemporariesIn(opened.get());
    for (const auto& [name, stays] : cases)
        EXPECT_EQ(std::filesystem::exists(folder / name), stays) << name;
}
