// The order in which the update, its roll-backs and the launcher scripts put their writes on disk, read
// from strace records: a file is flushed before it is renamed into place and its folder after; a new
// folder is flushed in its parent; a roll-back record goes only once what it guards is on disk, and the
// backup and aside links only once its removal is.
#include "vaviravozor/update/tests/KilledUpdate.h"
#include "vaviravozor/update/tests/TestLayout.h"
#include "vaviravozor/update/tests/UpdateFixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace update_test;

namespace
{

namespace fs = std::filesystem;

constexpr char TRACED_CALLS[] =
    "-y -e trace=mkdir,mkdirat,rename,renameat,renameat2,link,linkat,unlink,unlinkat,rmdir,fsync,fdatasync";

// The successful calls of a strace record, in order.
std::vector<std::string> successfulCalls(const std::string& trace)
{
    std::vector<std::string> calls;
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        if (line.ends_with("= 0"))
            calls.push_back(line);
    return calls;
}

bool isCall(const std::string& line, const std::string& name)
{
    return line.find(" " + name + "(") != std::string::npos || line.starts_with(name + "(");
}

bool isRename(const std::string& line)
{
    return isCall(line, "rename") || isCall(line, "renameat") || isCall(line, "renameat2");
}

bool flushes(const std::string& line, const std::string& path)
{
    return (isCall(line, "fsync") || isCall(line, "fdatasync")) && line.find("<" + path + ">)") != std::string::npos;
}

// The double-quoted strings of a call, in order.
std::vector<std::string> quoted(const std::string& line)
{
    std::vector<std::string> found;
    for (auto open = line.find('"'); open != std::string::npos; open = line.find('"', open)) {
        const auto close = line.find('"', open + 1);
        if (close == std::string::npos)
            break;
        found.push_back(line.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return found;
}

std::string folderOf(const std::string& path)
{
    return fs::path(path).parent_path().string();
}

// Index of the first call from the index on that satisfies the predicate; the count when there is none.
std::size_t findCall(const std::vector<std::string>& calls, std::size_t from,
                     const std::function<bool(const std::string&)>& predicate)
{
    while (from < calls.size() && !predicate(calls[from]))
        ++from;
    return from;
}

// Every rename onto the target: its source flushed before it, the target's folder after it and before
// the next rename. Says what is missing; the number of renames checked goes to count.
std::string checkRenamesOnto(const std::vector<std::string>& calls, const std::string& target, int* count)
{
    *count = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto paths = quoted(calls[i]);
        if (!isRename(calls[i]) || paths.size() != 2 || paths[1] != target)
            continue;
        ++*count;
        const std::string& source = paths[0];
        bool sourceFlushed = false;
        for (std::size_t j = 0; j < i; ++j)
            sourceFlushed = sourceFlushed || flushes(calls[j], source);
        if (!sourceFlushed)
            return source + " renamed onto " + target + " unflushed";
        const std::size_t next = findCall(calls, i + 1, isRename);
        const std::size_t flushed =
            findCall(calls, i + 1, [&](const std::string& call) { return flushes(call, folderOf(target)); });
        if (flushed >= next)
            return "the folder of " + target + " not flushed after the rename";
    }
    return {};
}

// The removal of the record (an unlink naming it) comes after a flush of every folder given, each after
// its last change (a rename onto or link or unlink in it) before the removal, and is followed by a flush
// of the record's folder before any call that satisfies afterwards.
std::string checkRecordRemoval(const std::vector<std::string>& calls, const std::string& record,
                               const std::vector<std::string>& guardedFolders,
                               const std::function<bool(const std::string&)>& afterwards)
{
    const std::size_t removal = findCall(calls, 0, [&](const std::string& call) {
        const auto paths = quoted(call);
        return (isCall(call, "unlink") || isCall(call, "unlinkat")) && !paths.empty() && paths.back() == record;
    });
    if (removal == calls.size())
        return "the record " + record + " was not removed";
    for (const std::string& folder : guardedFolders) {
        std::size_t lastChange = calls.size();
        for (std::size_t i = 0; i < removal; ++i) {
            const auto paths = quoted(calls[i]);
            const bool changes = !paths.empty() && !flushes(calls[i], folder) &&
                                 (isRename(calls[i]) || isCall(calls[i], "unlink") || isCall(calls[i], "unlinkat")) &&
                                 folderOf(paths.back()) == folder;
            if (changes)
                lastChange = i;
        }
        if (lastChange == calls.size())
            return "nothing was put back in " + folder;
        if (findCall(calls, lastChange + 1, [&](const std::string& call) { return flushes(call, folder); }) > removal)
            return "the record went before " + folder + " was flushed";
    }
    const std::size_t next = findCall(calls, removal + 1, afterwards);
    if (findCall(calls, removal + 1, [&](const std::string& call) { return flushes(call, folderOf(record)); }) > next)
        return "the record's removal was not flushed before what it names went";
    return {};
}

class WriteOrder : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for strace";
        const Bytes archive = pack({{"share/new.txt", "added"},
                                    {"conf/nginx.conf", CONF_SHIPPED},
                                    {"bin/ORVEXSignerHost", "new server"},
                                    {"libORVEXSigner.so", "new core"}});
        testsupport::writeBytes(work / "archive.zip", archive);
        testsupport::writeBytes(work / "archive.sig", sign(work.path(), archive, testSigner()));
        testsupport::writeBytes(work / "cert.der", testCertificate());
        install(test);
    }

    static void install(TestLayout& layout)
    {
        installFiles(layout);
        fs::copy_file(LAUNCHER_SCRIPT, layout.host("ORVEXSignerHost"));
    }

    // The command run under strace, its record read back.
    std::vector<std::string> traced(const std::string& command)
    {
        const std::string trace = work / "trace";
        const auto ran = testsupport::run("strace -f -qq " + std::string(TRACED_CALLS) + " -o '" + trace + "' " +
                                          command + " 2>&1");
        EXPECT_EQ(ran.status, 0) << ran.output;
        return successfulCalls(trace);
    }

    static std::string launcher(const TestLayout& layout)
    {
        return "env -u DISPLAY -u WAYLAND_DISPLAY '" + layout.host("ORVEXSignerHost") + "'";
    }

    // Killed with the server replaced and the core library's aside link made (the new configuration
    // keeps the running port: it is the old one again).
    void killHalfWay(const TestLayout& layout)
    {
        const auto killed = killedUpdate(layout, "rename:when=8", work.path());
        ASSERT_NE(killed.status, 1) << killed.output;
        ASSERT_TRUE(fs::exists(layout.host("update.journal")));
    }

    testsupport::TempFolder work;
    TestLayout test;
};

// The folders an update makes (for a new file, for its backup copies) are flushed in their parents, and
// once every file is in place the record's removal is flushed before an aside link goes.
TEST_F(WriteOrder, AnUpdateFlushesItsNewFoldersAndItsRecordsRemoval)
{
    const auto calls = traced(probeCommand(test, work.path()));
    for (const std::string& folder : {test.host("share"), test.layout.backupFolder(), test.layout.backupFolder() + "/conf"}) {
        SCOPED_TRACE(folder);
        const std::size_t made = findCall(calls, 0, [&](const std::string& call) {
            return (isCall(call, "mkdir") || isCall(call, "mkdirat")) && quoted(call) == std::vector{folder};
        });
        ASSERT_LT(made, calls.size());
        EXPECT_LT(findCall(calls, made, [&](const std::string& call) { return flushes(call, folderOf(folder)); }),
                  findCall(calls, made, isRename));
    }
    const auto asideGoes = [](const std::string& call) {
        return (isCall(call, "unlink") || isCall(call, "unlinkat")) && call.find(".old\"") != std::string::npos;
    };
    EXPECT_EQ(checkRecordRemoval(calls, test.host("update.journal"), {}, asideGoes), "");
}

// The next update rolls a half-done one back: what it put back is on disk before the record goes.
TEST_F(WriteOrder, TheNextUpdatesRollBackIsOnDiskBeforeTheRecordGoes)
{
    killHalfWay(test);
    const auto calls = traced(probeCommand(test, work.path()));
    EXPECT_EQ(checkRecordRemoval(calls, test.host("update.journal"), {test.host("bin"), test.layout.hostFolder},
                                 [](const std::string&) { return false; }),
              "");
}

// The launcher's roll-back: an aside link renamed back, or (the link gone) a backup copy written beside
// the file, flushed and renamed, each folder flushed before the record goes, and the record's removal
// flushed before the backup goes.
TEST_F(WriteOrder, TheLaunchersRollBackIsOnDiskBeforeTheRecordAndTheBackupGo)
{
    for (const bool linksKept : {true, false}) {
        SCOPED_TRACE(linksKept ? "aside links kept" : "aside links gone");
        TestLayout half;
        install(half);
        killHalfWay(half);
        if (!linksKept)
            for (const std::string& aside : pathsHolding(half, ".old"))
                fs::remove(aside);
        const auto calls = traced(launcher(half));
        if (!linksKept) {
            int count = 0;
            EXPECT_EQ(checkRenamesOnto(calls, half.host("bin/ORVEXSignerHost"), &count), "");
            EXPECT_EQ(count, 1);
        }
        const std::string backup = half.layout.backupFolder();
        EXPECT_EQ(checkRecordRemoval(calls, half.host("update.journal"), {half.host("bin"), half.layout.hostFolder},
                                     [&](const std::string& call) {
                                         return isCall(call, "unlinkat") && call.find(backup) != std::string::npos;
                                     }),
                  "");
        EXPECT_FALSE(fs::exists(backup));
    }
}

// The launcher comments out (or in) the configuration's [::1] listen line: the new file is flushed
// before it replaces the old one, and the folder after.
TEST_F(WriteOrder, TheLaunchersConfigurationRewriteIsFlushed)
{
    std::ifstream inet6("/proc/net/if_inet6");
    const std::string addresses((std::istreambuf_iterator<char>(inet6)), std::istreambuf_iterator<char>());
    const bool loopback6 = addresses.find("00000000000000000000000000000001 ") != std::string::npos;
    const std::string conf = test.host("conf/nginx.conf");
    test.write(conf, std::string(CONF_RUNNING) + (loopback6 ? "#listen [::1]:1150 ssl;\n" : "listen [::1]:1150 ssl;\n"));
    const auto calls = traced(launcher(test));
    int count = 0;
    EXPECT_EQ(checkRenamesOnto(calls, conf, &count), "");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(test.read(conf).find(loopback6 ? "#listen [::1]" : "\nlisten [::1]"), std::string::npos);
}

// The session's variables: conf/env made and flushed in conf, the file flushed before its rename and the
// folder after.
TEST_F(WriteOrder, TheSessionsVariablesAreFlushed)
{
    const std::string script = fs::path(LAUNCHER_SCRIPT).parent_path() / "session-env.sh";
    const auto calls = traced("env DISPLAY=:5 LANG=C.UTF-8 sh '" + script + "' '" + test.layout.hostFolder + "'");
    const std::string env = test.host("conf/env");
    const std::size_t made = findCall(calls, 0, [&](const std::string& call) {
        // mkdir -p makes the last folder by its name, from inside its parent
        const auto paths = quoted(call);
        return (isCall(call, "mkdir") || isCall(call, "mkdirat")) && paths.size() == 1 &&
               (paths[0] == env || paths[0] == "env");
    });
    ASSERT_LT(made, calls.size());
    EXPECT_LT(findCall(calls, made, [&](const std::string& call) { return flushes(call, test.host("conf")); }),
              findCall(calls, made, isRename));
    int count = 0;
    EXPECT_EQ(checkRenamesOnto(calls, env + "/" + std::to_string(::getuid()) + ".conf", &count), "");
    EXPECT_EQ(count, 1);
}

} // namespace
