#include "vaviravozor/update/Update.h"
#include "base/archive/ZipArchive.h"
#include "base/errors/BasicException.h"
#include "base/fs/FileIOError.h"
#include "vaviravozor/update/ServerRestart.h"
#include "vaviravozor/update/tests/TestLayout.h"
#include "vaviravozor/update/tests/UpdateFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>

using namespace update_test;

// A zip written by the zip library itself, which also writes names the archive class refuses.
Bytes rawArchive(const std::vector<std::pair<std::string, std::string>>& files);

namespace
{

const char CONF_SHIPPED[] =
    "error_log logs/error.log error;\nhttp { server { listen 127.0.0.1:1111 ssl; } }\n";
const char CONF_RUNNING[] =
    "error_log logs/error.log error;\nhttp { server { listen 127.0.0.1:1150 ssl; } }\n";

class Update : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        test.write(test.host("conf/nginx.conf"), CONF_RUNNING);
        test.write(test.host("bin/ORVEXSignerHost"), "old server", 0755);
        test.write(test.host("libORVEXSigner.so"), "old core", 0644);
        test.write(test.layout.controlPanelBundlePath() + "MacOS/QSHControlPanel", "old panel", 0755);
        test.write(test.host("logs/error.log"), "log");
        peers.quitPanel = [this] { calls += "quit "; };
        peers.restartServer = [this] {
            calls += "restart ";
            if (failRestart)
                throw BasicException(207, "restart failed", "");
        };
        peers.startPanel = [this] { calls += "start "; };
        peers.startServer = [this] { calls += "serve "; };
    }

    void update(const Bytes& archive, const Bytes& signature)
    {
        update::updateHost(test.layout, peers, testCertificate(), archive, signature, shutdown);
    }
    void update(const Bytes& archive) { update(archive, sign(work.path(), archive, testSigner())); }

    TestLayout test;
    testsupport::TempFolder work;
    update::Peers peers;
    std::string calls;
    bool failRestart = false;
    std::atomic<bool> shutdown{false};
};

TEST_F(Update, InstallsEveryEntryInItsPlaceAndRestarts)
{
    test.write(test.layout.controlPanelBundlePath() + "Resources/icon.png", "old icon");
    update(pack({{"bin/ORVEXSignerHost", "new server"},
                 {"conf/nginx.conf", CONF_SHIPPED},
                 {"share/new.txt", "added"},
                 {"ORVEX Darezu.app/Contents/MacOS/QSHControlPanel", "new panel"},
                 {"com.orvex.ORVEX Darezu.plist", "agent"}}));

    EXPECT_EQ(test.read(test.host("bin/ORVEXSignerHost")), "new server");
    EXPECT_EQ(test.read(test.host("share/new.txt")), "added");
    EXPECT_EQ(test.read(test.layout.controlPanelExecutable()), "new panel");
    EXPECT_EQ(test.read(test.layout.launchAgents + "/com.orvex.ORVEX Darezu.plist"), "agent");
    EXPECT_EQ(test.read(test.host("libORVEXSigner.so")), "old core");
    // the running port stays
    EXPECT_EQ(test.read(test.host("conf/nginx.conf")), CONF_RUNNING);
    struct stat status {
    };
    ASSERT_EQ(::stat(test.host("bin/ORVEXSignerHost").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u) << "a replaced file keeps the mode of the file it replaces";
    ASSERT_EQ(::stat(test.layout.controlPanelExecutable().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);

    EXPECT_EQ(calls, "quit restart start ");
    EXPECT_TRUE(shutdown);
    EXPECT_FALSE(std::filesystem::exists(test.layout.backupFolder()));
    for (const auto& [path, description] : test.snapshot())
        EXPECT_EQ(path.find(".old"), std::string::npos) << path << " left behind";
    EXPECT_FALSE(std::filesystem::exists(test.layout.controlPanelBundlePath() + "Resources/icon.png"));
}

TEST_F(Update, RefusedArchivesChangeNothing)
{
    const Bytes archive = pack({{"bin/ORVEXSignerHost", "new server"}});
    const auto before = test.snapshot();

    EXPECT_THROW(update(archive, sign(work.path(), archive, testSigner(), "-md sha1")), BasicException);
    EXPECT_THROW(update(archive, sign(work.path(), archive, foreignSigner(work.path()))), BasicException);
    try {
        update(pack({{"bin/ORVEXSignerHost", "x"}}), sign(work.path(), archive, testSigner()));
        ADD_FAILURE() << "signature of another archive accepted";
    } catch (const BasicException& error) {
        EXPECT_EQ(error.code(), 105);
    }
    // names that leave the installation, signed by the right key
    const Bytes dots = rawArchive({{"bin/ORVEXSignerHost", "evil"}, {"../outside", "evil"}});
    EXPECT_THROW(update(dots), ZipArchive::UnpackError);
    std::filesystem::create_directories(test.folder / "elsewhere");
    ::symlink((test.folder / "elsewhere").c_str(), test.host("share").c_str());
    const auto withLink = test.snapshot();
    EXPECT_THROW(update(pack({{"bin/ORVEXSignerHost", "new"}, {"share/file", "evil"}})),
                 filesys::WriteFileError);
    EXPECT_EQ(test.snapshot(), withLink);
    ::unlink(test.host("share").c_str());
    std::filesystem::remove(test.folder / "elsewhere");

    EXPECT_EQ(test.snapshot(), before);
    EXPECT_EQ(calls, "");
    EXPECT_FALSE(shutdown);
}

TEST_F(Update, AFailedWriteRollsBackToTheFormerFiles)
{
    const auto before = test.snapshot();
    // the second entry needs a folder where a file is: the write fails after the first one was installed
    const Bytes archive = pack(
        {{"bin/ORVEXSignerHost", "new server"}, {"share/new.txt", "added"}, {"conf/nginx.conf/inside", "x"}});
    EXPECT_THROW(update(archive), filesys::FileIOError);
    EXPECT_EQ(test.snapshot(), before);
    EXPECT_EQ(calls, "quit start ");
    EXPECT_FALSE(shutdown);
}

TEST_F(Update, AFailedRestartRollsBackAndStartsTheServerAgain)
{
    failRestart = true;
    const auto before = test.snapshot();
    try {
        update(pack({{"bin/ORVEXSignerHost", "new server"},
                     {"ORVEX Darezu.app/Contents/MacOS/QSHControlPanel", "new"}}));
        ADD_FAILURE() << "no error";
    } catch (const BasicException& error) {
        EXPECT_EQ(error.code(), 207);
    }
    EXPECT_EQ(test.snapshot(), before);
    // no server runs from this installation's pid file: it is started anew
    EXPECT_EQ(calls, "quit restart serve start ");
}

TEST_F(Update, ArchiveWithoutFilesIsAnInternalError)
{
    ZipArchive folderOnly;
    folderOnly.add({"bin/", {}, true});
    try {
        update(folderOnly.pack());
        ADD_FAILURE() << "no error";
    } catch (const BasicException& error) {
        EXPECT_EQ(error.code(), 207);
    }
    EXPECT_EQ(calls, "");
}

TEST(UpdateRestart, NoServerToSignalIsAnUpdateError)
{
    TestLayout test;
    try {
        update::updateHostExecutables(test.layout);
        ADD_FAILURE() << "no error";
    } catch (const BasicException& error) {
        EXPECT_EQ(error.code(), 207);
    }
    // a pid file naming a process that is not this user's server is not signalled either
    test.write(test.layout.pidPath(), std::to_string(::getpid()));
    EXPECT_THROW(update::updateHostExecutables(test.layout), BasicException);
    EXPECT_FALSE(update::isServerRunning(test.layout));
}

} // namespace
