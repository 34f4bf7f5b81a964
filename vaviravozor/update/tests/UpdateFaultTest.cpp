// An update that fails on a full disk, or whose process is ended mid-way, loses no installed file: what
// it changed is put back, at once or at the next update or server start.
#include "base/fs/FileIOError.h"
#include "vaviravozor/update/Update.h"
#include "vaviravozor/update/tests/TestLayout.h"
#include "vaviravozor/update/tests/UpdateFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

using namespace update_test;

namespace
{

namespace fs = std::filesystem;

const char CONF_SHIPPED[] =
    "error_log logs/error.log error;\nhttp { server { listen 127.0.0.1:1111 ssl; } }\n";
const char CONF_RUNNING[] =
    "error_log logs/error.log error;\nhttp { server { listen 127.0.0.1:1150 ssl; } }\n";
// The server executable of these installations: the launcher's start then succeeds at once.
const char SERVER_STAND_IN[] = "#!/bin/sh\nexit 0\n";
constexpr std::size_t MIB = 1024 * 1024;

void installFiles(TestLayout& test)
{
    test.write(test.host("conf/nginx.conf"), CONF_RUNNING);
    test.write(test.host("bin/ORVEXSignerHost"), SERVER_STAND_IN, 0755);
    test.write(test.host("libORVEXSigner.so"), "old core", 0644);
    test.write(test.layout.controlPanelExecutable(), "old panel", 0755);
    test.write(test.host("logs/error.log"), "log");
}

// The temporary file of a write that was ended stays beside its target until that store is next
// written; it is no installed file.
std::map<std::string, std::string> installed(const TestLayout& test)
{
    auto files = test.snapshot();
    std::erase_if(files, [](const auto& file) { return file.first.find(".tmp-") != std::string::npos; });
    // the launcher script, unchanged, would fill every message
    if (const auto launcher = files.find(test.host("ORVEXSignerHost")); launcher != files.end())
        launcher->second = launcher->second.substr(0, launcher->second.find(':'));
    return files;
}

// Runs the update in a process of its own and kills it at one of its system calls (strace's fault
// injection: the call, and which of its kind). The exit status of the killed run.
testsupport::CommandResult killedUpdate(const TestLayout& test, const std::string& call, const std::string& folder)
{
    return testsupport::run("strace -f -qq -o /dev/null -e trace=" + call.substr(0, call.find(':')) +
                            " -e inject=" + call + ":signal=KILL '" UPDATE_PROBE "' '" + test.layout.hostFolder +
                            "' '" + test.layout.applications + "' '" + test.layout.launchAgents + "' '" + folder +
                            "/archive.zip' '" + folder + "/archive.sig' '" + folder + "/cert.der' 2>&1");
}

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
    testsupport::writeBytes(work / "archive.zip", update.archive);
    testsupport::writeBytes(work / "archive.sig", update.signature);
    testsupport::writeBytes(work / "cert.der", testCertificate());
    for (const char* step : KILL_POINTS) {
        SCOPED_TRACE(step);
        TestLayout test;
        installFiles(test);
        fs::copy_file(LAUNCHER_SCRIPT, test.host("ORVEXSignerHost"));
        const auto before = installed(test);

        const auto killed = killedUpdate(test, step, work.path());
        EXPECT_NE(killed.status, 0) << killed.output;
        EXPECT_NE(killed.status, 1) << "the update ended by itself: " << killed.output;
        EXPECT_EQ(test.read(test.host("share/new.txt")), "added") << "killed before the second entry";

        const auto started = testsupport::run("env -u DISPLAY -u WAYLAND_DISPLAY '" + test.host("ORVEXSignerHost") +
                                              "' 2>&1");
        EXPECT_EQ(started.status, 0) << started.output;
        EXPECT_NE(started.output.find("an update left half done was rolled back"), std::string::npos)
            << started.output;
        EXPECT_EQ(installed(test), before);
    }
}

// Sent again after its process was killed, the same update first puts back what the first one changed:
// when the second one fails too (its restart), the installation is the one before either.
TEST_F(UpdateFault, TheSameUpdateSentAgainAfterAKillDeletesNothing)
{
    const Signed update = signedArchive(
        {{"share/new.txt", "added"}, {"conf/nginx.conf", CONF_SHIPPED}, {"bin/ORVEXSignerHost", "new server"}});
    testsupport::writeBytes(work / "archive.zip", update.archive);
    testsupport::writeBytes(work / "archive.sig", update.signature);
    testsupport::writeBytes(work / "cert.der", testCertificate());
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
    testsupport::writeBytes(work / "archive.zip", update.archive);
    testsupport::writeBytes(work / "archive.sig", update.signature);
    testsupport::writeBytes(work / "cert.der", testCertificate());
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
    const auto started =
        testsupport::run("env -u DISPLAY -u WAYLAND_DISPLAY '" + test.host("ORVEXSignerHost") + "' 2>&1");
    EXPECT_EQ(started.status, 0) << started.output;
    EXPECT_EQ(installed(test), before);
}

} // namespace
