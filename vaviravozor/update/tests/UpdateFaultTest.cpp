// An update that fails on a full disk, or whose process is ended mid-way, loses no installed file: what
// it changed is put back, at once or at the next update or server start.
#include "base/fs/FileIOError.h"
#include "vaviravozor/update/OldFiles.h"
#include "vaviravozor/update/Update.h"
#include "vaviravozor/update/tests/KilledUpdate.h"
#include "vaviravozor/update/tests/TestLayout.h"
#include "vaviravozor/update/tests/UpdateFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>

using namespace update_test;

namespace
{

namespace fs = std::filesystem;

// Where the update below is killed. Its entries: a file new to the installation (with its folder), then
// the configuration and the server, which it replaces, each set aside by a second link before the new
// file is written beside it and renamed over it.
// - at the configuration's aside link (the first link of the update);
// - while the new configuration is written beside it (its temporary file takes the old file's owner:
//   the first fchown);
// - between the entries: the configuration replaced, at the server's aside link.
constexpr const char* KILL_POINTS[] = {"link,linkat:when=1", "fchown:when=1", "link,linkat:when=2"};

class UpdateFault : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a small file system of its own and for strace";
    }

    struct Signed {
        Bytes archive;
        Bytes signature;
    };
    Signed signedArchive(const std::vector<std::pair<std::string, std::string>>& files)
    {
        const Bytes archive = pack(files);
        return {archive, sign(work.path(), archive, testSigner())};
    }

    // The update as the probe reads it: archive.zip, archive.sig and cert.der of the work folder.
    void writeForProbe(const Signed& update)
    {
        testsupport::writeBytes(work / "archive.zip", update.archive);
        testsupport::writeBytes(work / "archive.sig", update.signature);
        testsupport::writeBytes(work / "cert.der", testCertificate());
    }

    // A test installation with the launcher, and the probe's update killed at the step in it; the
    // installed files before the update.
    std::map<std::string, std::string> killAt(TestLayout& test, const std::string& step)
    {
        installFiles(test);
        fs::copy_file(LAUNCHER_SCRIPT, test.host("ORVEXSignerHost"));
        const auto before = installed(test);
        const auto killed = killedUpdate(test, step, work.path());
        EXPECT_NE(killed.status, 0) << killed.output;
        EXPECT_NE(killed.status, 1) << "the update ended by itself: " << killed.output;
        return before;
    }

    // The launcher's start of the test installation (its server stand-in ends at once).
    static testsupport::CommandResult start(const TestLayout& test)
    {
        return testsupport::run("env -u DISPLAY -u WAYLAND_DISPLAY '" + test.host("ORVEXSignerHost") + "' 2>&1");
    }

    testsupport::TempFolder work;
};

// The disk fills up while the first entry is written; the second is the server's configuration. The
// error is reported and every installed file is as it was, byte for byte and mode for mode, with no
// backup, record or aside file left.
TEST_F(UpdateFault, AFullDiskLeavesEveryInstalledFileAsItWas)
{
    const std::string big(3 * MIB, 'b');
    const Signed cases[] = {
        signedArchive({{"share/big.bin", big}, {"conf/nginx.conf", CONF_SHIPPED}}),
        signedArchive({{"bin/ORVEXSignerHost", big}, {"conf/nginx.conf", CONF_SHIPPED}}),
        signedArchive({{"ORVEX Darezu.app/Contents/MacOS/QSHControlPanel", big}, {"conf/nginx.conf", CONF_SHIPPED}}),
    };
    for (const Signed& update : cases) {
        testsupport::TempFolder place;
        const std::string disk = place / "disk";
        fs::create_directory(disk);
        const int status = testsupport::inSmallFileSystem(disk, 6 * 1024, [&] {
            ::setenv("TMPDIR", disk.c_str(), 1);
            TestLayout test;
            installFiles(test);
            const auto before = test.snapshot();
            EXPECT_TRUE(testsupport::fillFileSystem(disk, 2 * MIB));
            std::string calls;
            const update::Peers peers{[&] { calls += "quit "; }, [&] { calls += "restart "; },
                                      [&] { calls += "start "; }, [&] { calls += "serve "; }};
            std::atomic<bool> shutdown{false};
            EXPECT_THROW(update::updateHost(test.layout, peers, testCertificate(), update.archive,
                                            update.signature, shutdown),
                         filesys::FileIOError);
            EXPECT_EQ(test.snapshot(), before);
            EXPECT_EQ(calls, "quit start ");
            EXPECT_FALSE(shutdown);
            return true;
        });
        EXPECT_EQ(status, 0);
    }
}

// The update's process is killed at each step of replacing a file; a file new to the installation and
// its folder are there already. The next start rolls the update back.
TEST_F(UpdateFault, AnUpdateKilledMidWayIsRolledBackAtTheNextStart)
{
    const Signed update = signedArchive(
        {{"share/new.txt", "added"}, {"conf/nginx.conf", CONF_SHIPPED}, {"bin/ORVEXSignerHost", "new server"}});
    writeForProbe(update);
    for (const char* step : KILL_POINTS) {
        SCOPED_TRACE(step);
        TestLayout test;
        const auto before = killAt(test, step);
        EXPECT_EQ(test.read(test.host("share/new.txt")), "added") << "killed before the second entry";

        const auto started = start(test);
        EXPECT_EQ(started.status, 0) << started.output;
        EXPECT_NE(started.output.find("an update left half done was rolled back"), std::string::npos)
            << started.output;
        EXPECT_EQ(installed(test), before);
    }
}

// The update killed at every call of each kind that changes the file system, one call after another
// until it runs to its end: after the next start every file the update touches is as before it or every
// one is as the whole update left it, never a mix, and no record of the update is left; the same update
// sent again then installs whole and leaves nothing of either behind.
TEST_F(UpdateFault, AKillAtAnyChangeLeavesTheFormerOrTheWholeNewInstallation)
{
    const std::string newServer = std::string(SERVER_STAND_IN) + "# new\n";
    const Signed update = signedArchive({{"share/new.txt", "added"},
                                         {"conf/nginx.conf", CONF_SHIPPED},
                                         {"bin/ORVEXSignerHost", newServer},
                                         {"libORVEXSigner.so", "new core"}});
    writeForProbe(update);
    const auto touched = [](const TestLayout& test) {
        std::string files;
        for (const char* name : {"share/new.txt", "conf/nginx.conf", "bin/ORVEXSignerHost", "libORVEXSigner.so"}) {
            std::error_code missing;
            files += std::string(name) + "=" +
                     (fs::exists(test.host(name), missing) ? test.read(test.host(name)) : "(none)") + "\n";
        }
        return files;
    };
    const auto prepared = [](TestLayout& test) {
        installFiles(test);
        fs::copy_file(LAUNCHER_SCRIPT, test.host("ORVEXSignerHost"));
    };
    std::string former, whole;
    {
        TestLayout test;
        prepared(test);
        former = touched(test);
        const auto done = testsupport::run(probeCommand(test, work.path()) + " 2>&1");
        ASSERT_EQ(done.status, 0) << done.output;
        ASSERT_EQ(start(test).status, 0);
        whole = touched(test);
        ASSERT_NE(whole, former);
    }
    for (const char* calls : {"openat", "write", "fsync,fdatasync", "fchown,fchmod,fchmodat", "link,linkat",
                              "rename,renameat,renameat2", "unlink,unlinkat", "mkdir,mkdirat"}) {
        int kills = 0;
        bool ranToItsEnd = false;
        for (int when = 1; when <= 200 && !ranToItsEnd; ++when) {
            const std::string step = std::string(calls) + ":when=" + std::to_string(when);
            SCOPED_TRACE(step);
            TestLayout test;
            prepared(test);
            const auto killed = killedUpdate(test, step, work.path());
            ASSERT_NE(killed.status, 1) << killed.output;
            ranToItsEnd = killed.status == 0;
            kills += ranToItsEnd ? 0 : 1;
            const auto started = start(test);
            EXPECT_EQ(started.status, 0) << started.output;
            const std::string now = touched(test);
            EXPECT_TRUE(now == former || now == whole) << now;
            if (ranToItsEnd)
                EXPECT_EQ(now, whole);
            EXPECT_FALSE(fs::exists(test.host("update.journal")));
            if (::testing::Test::HasFailure())
                return; // the first call that breaks it says what the rest would
            if (ranToItsEnd)
                continue;
            // the same update sent again (a kill before its record was written leaves the backup copies for
            // it to clear) installs whole and leaves no backup or aside file
            const auto again = testsupport::run(probeCommand(test, work.path()) + " 2>&1");
            EXPECT_EQ(again.status, 0) << again.output;
            EXPECT_EQ(touched(test), whole);
            EXPECT_FALSE(fs::exists(test.layout.backupFolder()));
            EXPECT_EQ(pathsHolding(test, ".old"), std::vector<std::string>{});
        }
        EXPECT_TRUE(ranToItsEnd) << calls << ": more calls than tried";
        EXPECT_GT(kills, 0) << calls << ": no call of the kind was killed";
        std::printf("%s: killed at each of %d calls\n", calls, kills);
    }
}

// Sent again after its process was killed, the same update first puts back what the first one changed:
// when the second one fails too (its restart), the installation is the one before either.
TEST_F(UpdateFault, TheSameUpdateSentAgainAfterAKillDeletesNothing)
{
    const Signed update = signedArchive(
        {{"share/new.txt", "added"}, {"conf/nginx.conf", CONF_SHIPPED}, {"bin/ORVEXSignerHost", "new server"}});
    writeForProbe(update);
    TestLayout test;
    installFiles(test);
    const auto before = test.snapshot();
    const auto killed = killedUpdate(test, KILL_POINTS[1], work.path());
    ASSERT_NE(killed.status, 0) << killed.output;
    ASSERT_NE(killed.status, 1) << killed.output;

    const update::Peers failingRestart{[] {}, [] { throw std::runtime_error("restart failed"); }, [] {},
                                       [] {}};
    std::atomic<bool> shutdown{false};
    EXPECT_ANY_THROW(
        update::updateHost(test.layout, failingRestart, testCertificate(), update.archive, update.signature, shutdown));
    EXPECT_EQ(installed(test), before);

    // and sent once more with the restart going well, it is installed whole
    const update::Peers idle{[] {}, [] {}, [] {}, [] {}};
    update::updateHost(test.layout, idle, testCertificate(), update.archive, update.signature, shutdown);
    EXPECT_EQ(test.read(test.host("share/new.txt")), "added");
    EXPECT_EQ(test.read(test.host("bin/ORVEXSignerHost")), "new server");
    EXPECT_EQ(test.read(test.host("conf/nginx.conf")), CONF_RUNNING);
    for (const auto& [path, description] : installed(test))
        EXPECT_EQ(path.find(".old"), std::string::npos) << path << " left behind";
    EXPECT_FALSE(fs::exists(test.layout.backupFolder()));
}

// An update left half done whose roll-back fails (a folder now stands where the configuration was) is
// reported by the next update, which installs nothing and keeps the record, the backup and the aside
// file; once the way is clear, the next start puts the configuration back from them.
TEST_F(UpdateFault, ARollBackThatFailsIsReportedAndDeletesNothing)
{
    const Signed update = signedArchive(
        {{"share/new.txt", "added"}, {"conf/nginx.conf", CONF_SHIPPED}, {"bin/ORVEXSignerHost", "new server"}});
    writeForProbe(update);
    TestLayout test;
    installFiles(test);
    fs::copy_file(LAUNCHER_SCRIPT, test.host("ORVEXSignerHost"));
    const auto before = installed(test);
    const auto killed = killedUpdate(test, KILL_POINTS[2], work.path());
    ASSERT_NE(killed.status, 0) << killed.output;
    ASSERT_NE(killed.status, 1) << killed.output;

    const std::string conf = test.host("conf/nginx.conf");
    fs::rename(conf, work / "new-conf");
    test.write(conf + "/in-the-way", "x");
    const auto asides = [&] {
        std::size_t count = 0;
        for (const auto& [path, description] : test.snapshot())
            count += path.find(".old") != std::string::npos ? 1 : 0;
        return count;
    };
    ASSERT_EQ(asides(), 1u);
    std::atomic<bool> shutdown{false};
    const update::Peers idle{[] {}, [] {}, [] {}, [] {}};
    try {
        update::updateHost(test.layout, idle, testCertificate(), update.archive, update.signature, shutdown);
        ADD_FAILURE() << "no error";
    } catch (const filesys::FileIOError& error) {
        EXPECT_EQ(error.file(), conf);
    }
    EXPECT_TRUE(fs::exists(test.host("update.journal")));
    EXPECT_TRUE(fs::exists(test.layout.backupFolder() + "/conf/nginx.conf"));
    EXPECT_EQ(asides(), 1u);
    EXPECT_EQ(test.read(test.host("bin/ORVEXSignerHost")), SERVER_STAND_IN) << "the update went on";

    fs::remove_all(conf);
    const auto started = start(test);
    EXPECT_EQ(started.status, 0) << started.output;
    EXPECT_EQ(installed(test), before);
}

// Where an update of four entries (a new file, then three it replaces) is killed once its record is
// written: at each of the renames that put its files in place (the first three renames write the
// backup copies, the fourth the record), and at the removal of its record, when every file is new (the
// eight unlinks before it are the clean-up's of two resource files, tried in each of the four folders).
constexpr const char* KILL_POINTS_AFTER_RECORD[] = {"rename:when=5", "rename:when=6", "rename:when=7",
                                                    "rename:when=8", "unlink:when=9"};

class HalfDoneUpdate : public UpdateFault
{
  protected:
    void SetUp() override
    {
        UpdateFault::SetUp();
        if (IsSkipped())
            return;
        const Signed update = signedArchive({{"share/new.txt", "added"},
                                             {"conf/nginx.conf", CONF_SHIPPED},
                                             {"bin/ORVEXSignerHost", "new server"},
                                             {"libORVEXSigner.so", "new core"}});
        writeForProbe(update);
        archive = update.archive;
        signature = update.signature;
    }

    // Killed with its record written; the installed files before the update.
    std::map<std::string, std::string> killAfterRecord(TestLayout& test, const char* step)
    {
        const auto before = killAt(test, step);
        EXPECT_TRUE(fs::exists(test.host("update.journal")));
        return before;
    }

    // Every installed file as before the update, and nothing of it left.
    static void expectWhollyOld(const TestLayout& test, const std::map<std::string, std::string>& before)
    {
        EXPECT_EQ(installed(test), before);
        EXPECT_EQ(pathsHolding(test, ".tmp-"), std::vector<std::string>{});
        EXPECT_EQ(pathsHolding(test, ".old"), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(test.layout.backupFolder()));
        EXPECT_FALSE(fs::exists(test.host("update.journal")));
    }

    Bytes archive;
    Bytes signature;
};

// A page's "/info" sweeps the configuration folder and a restarted request process the installation
// folder: with an update's record left, both are over at once and remove none of its aside links; the
// next start then rolls the update back whole.
TEST_F(HalfDoneUpdate, SweepsLeaveItAloneAndTheStartRollsItBackWhole)
{
    for (const char* step : KILL_POINTS_AFTER_RECORD) {
        SCOPED_TRACE(step);
        TestLayout test;
        const auto before = killAfterRecord(test, step);
        const auto asides = pathsHolding(test, ".old");

        const auto began = std::chrono::steady_clock::now();
        update::sweepOldFiles(test.layout, test.host("conf"), std::chrono::seconds(20));
        update::sweepOldFiles(test.layout, test.layout.hostFolder, std::chrono::seconds(20));
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << "waited on the update's files";
        EXPECT_EQ(pathsHolding(test, ".old"), asides);

        const auto started = start(test);
        EXPECT_EQ(started.status, 0) << started.output;
        EXPECT_NE(started.output.find("an update left half done was rolled back"), std::string::npos)
            << started.output;
        expectWhollyOld(test, before);
    }
}

// The aside links of a half-done update are gone (removed by an older version's sweep, or lost with a
// power cut): the backup copies tell which files are the update's, and both the next start and the next
// update put the former ones back from them.
TEST_F(HalfDoneUpdate, WhereAnAsideLinkIsGoneTheBackupPutsTheFileBack)
{
    const update::Peers failingRestart{[] {}, [] { throw std::runtime_error("restart failed"); }, [] {}, [] {}};
    const std::function<void(const TestLayout&)> rollBacks[] = {
        [](const TestLayout& test) {
            const auto started = start(test);
            EXPECT_EQ(started.status, 0) << started.output;
            EXPECT_NE(started.output.find("an update left half done was rolled back"), std::string::npos)
                << started.output;
        },
        [&](const TestLayout& test) {
            std::atomic<bool> shutdown{false};
            EXPECT_ANY_THROW(
                update::updateHost(test.layout, failingRestart, testCertificate(), archive, signature, shutdown));
        },
    };
    for (const char* step : KILL_POINTS_AFTER_RECORD) {
        for (std::size_t by = 0; by < std::size(rollBacks); ++by) {
            SCOPED_TRACE(std::string(step) + (by == 0 ? ", rolled back by the start" : ", by the next update"));
            TestLayout test;
            const auto before = killAfterRecord(test, step);
            for (const std::string& aside : pathsHolding(test, ".old"))
                fs::remove(aside);
            rollBacks[by](test);
            expectWhollyOld(test, before);
        }
    }
}

} // namespace
