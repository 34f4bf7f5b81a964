/*
 * Drives the dialog commands 200 (choose a file), 201 (choose a folder), 202 (certificate viewer)
 * and 203 (save) through a page session, and checks the answer, the remembered properties, the
 * files on disk and the transcript of the panels. Scripted answers must be queued before the
 * command that uses them, one for each window in the order the windows open, with the question
 * about an existing file counted as a window. The transcript grows by one line for each window
 * answered, so the line indexes in the checks depend on the runs before them. The locale and the
 * installed back-end are process-wide, which is why the tests set the locale before they check
 * translated texts.
 */
#include "dialogs/command/tests/PageSession.h"
#include "dialogs/toolkit/WindowBackOff.h"

#include "api/security/Security.h"
#include "base/fs/tests/TestSupport.h"
#include "base/json/BinaryFormat.h"
#include "base/system/Installation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <thread>

namespace
{

namespace s = toolkit::scripted;
namespace fs = std::filesystem;
using apitest::asTestUser;
using testsupport::Bytes;
using testsupport::readBytes;
using testsupport::toBytes;
using testsupport::writeText;

class DialogCommand : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_API_REQUIRE_TEST_USER(); }
};

TEST_F(DialogCommand, SelectFileAnswersPathTokenPropertyPairAndData)
{
    asTestUser([] {
        useLocale("en_US.UTF-8");
        PageSession page;
        const std::string dir = freshFolder("select-file");
        const std::string file = dir + "/doc.bin";
        // The literal is split because a hex escape takes as many hex digits as follow it:
        // unsplit, the a and b would become part of \xff. The explicit length makes it the four
        // bytes 01 FF 61 62.
        writeText(file, std::string("\x01\xff" "ab", 4));
        writeText(dir + "/empty.bin", "");

        struct Case {
            const char* format;
            const char* data;
        };
        // The same four bytes in each format: 01 FF 61 gives "Af9h" and the last byte 62 gives
        // "Yg" with two padding signs. Neither + nor / occurs, so the URL-safe alphabet gives the
        // same letters.
        const Case cases[] = {{"hex", "01FF6162"}, {"base64", "Af9hYg=="}, {"base64UrlSafe", "Af9hYg=="}};
        for (const Case& c : cases) {
            page.panels->addPanelAnswers({s::choose(file)});
            const JsonAnswer answer =
                page.run(200, {{"propertyKey", "doc"}, {"addData", true}, {"format", c.format}, {"title", ""}});
            ASSERT_EQ(answer.error.code(), 0) << answer.error.what();
            EXPECT_EQ(answer.result["path"], file);
            EXPECT_EQ(security::decryptPath(answer.result["encrypted"].get<std::string>()), file);
            // For the URL-safe form only the six letters that carry data are compared, which
            // leaves the padding open.
            if (std::string(c.format) != "base64UrlSafe")
                EXPECT_EQ(answer.result["data"], c.data) << c.format;
            else
                EXPECT_EQ(answer.result["data"].get<std::string>().substr(0, 6), "Af9hYg") << c.format;
        }
        EXPECT_EQ(page.property("doc"), file);
        EXPECT_EQ(page.property("doc_is_file"), "true");
        // The empty title sent above matches the first title row, hence "Specify the file to
        // save". The first line is checked because nothing was remembered under the key at that
        // time, so the start folder is empty.
        EXPECT_EQ(page.panels->transcript().front(),
                  "open panel title=\"Specify the file to save\" site=\"Requested by the site: " +
                      std::string(PageSession::ORIGIN) + "\" files=yes folders=no folder=\"\" types=[] -> choose \"" +
                      file + "\"");

        // Empty file: empty data. Cancel: empty path and token, nothing remembered or read.
        page.panels->addPanelAnswers({s::choose(dir + "/empty.bin"), s::cancel()});
        EXPECT_EQ(page.run(200, {{"addData", true}}).result["data"], "");
        const JsonAnswer cancelled = page.run(200, {{"propertyKey", "other"}, {"addData", true}});
        // The whole object is compared, so this also shows that a cancelled choice has no "data"
        // member although addData was set.
        EXPECT_EQ(cancelled.result, (nlohmann::json{{"path", ""}, {"encrypted", security::encryptPath("")}}));
        EXPECT_TRUE(page.property("other").is_null());
    });
}

TEST_F(DialogCommand, SelectFolderRemembersFolderFlagAndStartsThere)
{
    asTestUser([] {
        useLocale("ru_RU.UTF-8");
        PageSession page;
        const std::string folder = freshFolder("exchange");
        page.panels->addPanelAnswers({s::choose(folder), s::cancel(), s::cancel()});
        // The root folder does not exist, so the panel is expected to open with an empty start
        // folder; the first transcript line below checks that.
        EXPECT_EQ(page.run(201, {{"propertyKey", "ex"}, {"rootFolder", "/no/such/folder"}}).result, folder);
        EXPECT_EQ(page.property("ex"), folder);
        EXPECT_EQ(page.property("ex_is_file"), "false");
        // The second run names no root folder and starts in the one remembered under "ex". A
        // cancel answers with the empty string and is no error.
        EXPECT_EQ(page.run(201, {{"propertyKey", "ex"}, {"title", "keystore"}}).result, "");
        const auto lines = page.panels->transcript();
        // Two lines for two runs; the third queued answer is kept for the run after the change of
        // locale.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("title=\"Укажите файл для сохранения\" site=\"Запрашивает сайт: https://ib.bank.example\" "
                                "files=no folders=yes folder=\"\""),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find("files=no folders=yes folder=\"" + folder + "\""),
                  std::string::npos)
            << lines[1];
        useLocale("uk_UA.UTF-8");
        // The part of a Russian title finds the folder row, and Ukrainian has no rows, so the
        // panel must show the English text of that row.
        EXPECT_EQ(page.run(201, {{"title", "для обмена"}}).error.code(), 0);
        EXPECT_NE(page.panels->transcript().back().find("Specify the folder for data exchange"), std::string::npos);
    });
}

TEST_F(DialogCommand, SaveFileModesFormatsAndRefusals)
{
    asTestUser([] {
        useLocale("en_US.UTF-8");
        PageSession page;
        const std::string target = freshFolder("save-file") + "/out.bin";

        // A save mode other than 0 or 1 is refused before any panel.
        for (const int mode : {-1, 2})
            EXPECT_EQ(page.run(203, {{"saveMode", mode}}).error.code(), 203) << mode;
        EXPECT_TRUE(page.panels->transcript().empty());

        // An unknown format is found only after the panel; nothing is written.
        page.panels->addPanelAnswers({s::choose(target)});
        // The panel has to be answered here although the command fails, so this run adds the first
        // line of the transcript, and the indexes checked further down start from it.
        EXPECT_EQ(page.run(203, {{"data", "00"}, {"format", "base32"}}).error.code(), 204);
        EXPECT_FALSE(fs::exists(target));

        // Each save after the first chooses a file that exists: the user agrees to the question first.
        page.panels->addPanelAnswers({s::choose(target), s::choose(target), s::yes(), s::choose(target), s::yes(),
                                      s::choose(target), s::yes()});
        // Without a format the data is read as hex: 61 62 63 is "abc". The file does not exist
        // yet, so this save uses up a single answer and the three after it two each.
        const JsonAnswer saved = page.run(203, {{"data", "616263"}, {"propertyKey", "out"}, {"defaultName", "o.bin"}});
        EXPECT_EQ(saved.result["path"], target);
        EXPECT_EQ(security::decryptPath(saved.result["encrypted"].get<std::string>()), target);
        EXPECT_EQ(readBytes(target), toBytes("abc"));
        EXPECT_EQ(page.property("out_is_file"), "true");
        // Base64 "ZGVm" is "def", and save mode 1 adds it to the end, giving "abcdef".
        EXPECT_EQ(page.run(203, {{"data", "ZGVm"}, {"format", "base64"}, {"saveMode", 1}}).error.code(), 0);
        EXPECT_EQ(readBytes(target), toBytes("abcdef"));
        // Adding with no data succeeds and leaves the content alone, but the question is still
        // asked.
        EXPECT_EQ(page.run(203, {{"saveMode", 1}}).error.code(), 0);
        EXPECT_EQ(readBytes(target), toBytes("abcdef"));
        const auto lines = page.panels->transcript();
        // One line from the refused format, one from the first save, and a panel plus a question
        // from each of the two additions: 1 + 1 + 2 + 2 = 6. The questions are therefore at
        // indexes 3 and 5.
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_NE(lines[1].find("name=\"o.bin\" folder=\"\" -> choose"), std::string::npos) << lines[1];
        EXPECT_NE(lines[3].find("already exists. Add the data to its end?"), std::string::npos) << lines[3];
        EXPECT_NE(lines[5].find("already exists. Add the data to its end?"), std::string::npos) << lines[5];

        // Appending to a file that may be written but not read keeps what it held.
        ::chmod(target.c_str(), 0200);
        // Mode 0200 lets the owner write but not read, so the addition cannot depend on reading
        // the old content through an ordinary open. The mode is put back to 0600 afterwards
        // because the check itself has to read the file. Hex 67 is "g".
        EXPECT_EQ(page.run(203, {{"data", "67"}, {"saveMode", 1}}).error.code(), 0);
        ::chmod(target.c_str(), 0600);
        EXPECT_EQ(readBytes(target), toBytes("abcdefg"));

        // No data: an empty file.
        const std::string empty = fs::path(target).parent_path() / "empty.bin";
        page.panels->addPanelAnswers({s::choose(empty)});
        EXPECT_EQ(page.run(203).result["path"], empty);
        EXPECT_TRUE(fs::exists(empty) && fs::file_size(empty) == 0);

        // A file that cannot be written: 602.
        page.panels->addPanelAnswers({s::choose("/proc/version"), s::yes()});
        // The file exists, so the question comes first and needs its "yes" before the write can
        // fail.
        EXPECT_EQ(page.run(203, {{"data", "00"}}).error.code(), 602);
    });
}

TEST_F(DialogCommand, CertificateViewerAndItsParameterErrors)
{
    asTestUser([] {
        PageSession page;
        const std::string dir = freshFolder("certificate");
        const std::string pem = dir + "/cert.pem";
        const std::string der = dir + "/cert.der";
        // Makes a self-signed certificate with a GOST key, valid for one day, and converts it to
        // DER. The private key is thrown away, since only the certificate is shown. The && keeps
        // the conversion from running on a file that was not made.
        const auto made = testsupport::run(
            "OPENSSL_CONF=/work/shared/notes/openssl-gost.cnf openssl req -engine gost -x509 -newkey gost2012_256 "
            "-pkeyopt paramset:A -nodes -subj /CN=viewer -days 1 -keyout /dev/null -out '" + pem +
            "' 2>&1 && openssl x509 -in '" + pem + "' -outform DER -out '" + der + "'");
        ASSERT_EQ(made.status, 0) << made.output;
        const auto bytes = readBytes(der);
        page.panels->addPanelAnswers({s::ok()});
        EXPECT_EQ(page.run(202, {{"x509", conv::binary_to_format(bytes, "base64")}, {"format", "base64"}}).result,
                  nlohmann::json::object());
        // the viewer names the asking site, as every window of a page does
        const auto lines = page.panels->transcript();
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(lines[0].rfind("certificate viewer site=\"", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(std::string(PageSession::ORIGIN) + "\" title="), std::string::npos) << lines[0];
        // The size in the transcript must be that of the DER file, which shows that the viewer was
        // given the decoded bytes and not the base64 text.
        EXPECT_NE(lines[0].find(" " + std::to_string(bytes.size()) + " bytes -> OK"), std::string::npos) << lines[0];
        // Three different errors: 203 when the certificate parameter is missing, 205 when it is
        // there but empty, and 204 when the format is unknown.
        EXPECT_EQ(page.run(202).error.code(), 203);
        EXPECT_EQ(page.run(202, {{"x509", ""}}).error.code(), 205);
        EXPECT_EQ(page.run(202, {{"x509", "00"}, {"format", "oct"}}).error.code(), 204);
    });
}

// Adding to a file never goes to a hidden one (a shell runs what lands at the end of its start-up
// files), and an existing file is chosen for adding with a question about adding, not replacing.
TEST_F(DialogCommand, AppendingNeverGoesToAHiddenFile)
{
    asTestUser([] {
        useLocale("en_US.UTF-8");
        PageSession page;
        const std::string folder = freshFolder("append");
        const std::string visible = folder + "/notes.txt";
        writeText(visible, "a");
        fs::create_directories(folder + "/.config");
        writeText(folder + "/.profile", "kept");
        fs::create_symlink(folder + "/.profile", folder + "/profile.txt");
        // Three ways to reach a hidden file: a hidden name, a visible name inside a hidden folder,
        // and a visible link that leads to a hidden file. A check of the chosen name alone would
        // catch just the first.
        for (const std::string& hidden : {folder + "/.bashrc", folder + "/.config/notes.txt", folder + "/profile.txt"}) {
            // The link is left as it is; its target was already given the content "kept" above,
            // and readBytes below reads that target through the link.
            if (!fs::is_symlink(hidden))
                writeText(hidden, "kept");
            page.panels->addPanelAnswers({s::choose(hidden), s::yes()});
            EXPECT_EQ(page.run(203, {{"data", "6563686f"}, {"saveMode", 1}}).error.code(), 602) << hidden;
            EXPECT_EQ(readBytes(hidden), toBytes("kept")) << hidden;
        }
        page.panels->addPanelAnswers({s::choose(visible), s::yes()});
        // The hidden name is only a proposal: the panel shows it without its dot, and the user
        // picks a visible file, so the addition goes through. Hex 62 is "b", which makes "ab".
        EXPECT_EQ(page.run(203, {{"data", "62"}, {"saveMode", 1}, {"defaultName", ".bashrc"}}).error.code(), 0);
        EXPECT_EQ(readBytes(visible), toBytes("ab"));
        auto lines = page.panels->transcript();
        ASSERT_GE(lines.size(), 2u);
        // The last line is the question and the one before it is the panel, so the proposed name
        // is looked for in the second line from the end.
        EXPECT_NE(lines.rbegin()[1].find(" name=\"bashrc\" "), std::string::npos) << lines.rbegin()[1];
        EXPECT_NE(lines.back().find(" message=\"The file \\\"notes.txt\\\" already exists. Add the data to its end?\" "),
                  std::string::npos)
            << lines.back();
        // Writing the whole file is no adding: the question is about replacing.
        page.panels->addPanelAnswers({s::choose(visible), s::yes()});
        // With no save mode given the file is replaced, so "ab" becomes just "c" and nothing of
        // the old content stays.
        EXPECT_EQ(page.run(203, {{"data", "63"}}).error.code(), 0);
        EXPECT_EQ(readBytes(visible), toBytes("c"));
        lines = page.panels->transcript();
        EXPECT_NE(lines.back().find(" message=\"The file \\\"notes.txt\\\" already exists. Replace it?\" "),
                  std::string::npos)
            << lines.back();
    });
}

// A "no" to the question about a file that exists writes nothing and remembers nothing; back in the
// panel the user may cancel, or pick another file, which is what the page is told.
TEST_F(DialogCommand, NoToReplacingAnExistingFileKeepsIt)
{
    asTestUser([] {
        useLocale("en_US.UTF-8");
        PageSession page;
        const std::string folder = freshFolder("replace");
        const std::string existing = folder + "/statement.txt";
        writeText(existing, "kept");
        // Turning overwritePrompt off must not silence the question, so both values are expected
        // to go the same way.
        for (const bool prompt : {true, false}) {
            // Three windows for one command: the panel, the question, and the panel again after
            // the "no".
            page.panels->addPanelAnswers({s::choose(existing), s::no(), s::cancel()});
            const JsonAnswer cancelled =
                page.run(203, {{"data", "00"}, {"propertyKey", "saved"}, {"overwritePrompt", prompt}});
            EXPECT_EQ(cancelled.result, (nlohmann::json{{"path", ""}, {"encrypted", security::encryptPath("")}}));
            EXPECT_EQ(readBytes(existing), toBytes("kept"));
            EXPECT_TRUE(page.property("saved").is_null());
            // Cancelled windows count towards holding the site back, and that count outlives a
            // single command; it is cleared so that it cannot disturb the next run.
            toolkit::windowBackOff().clear();
        }
        // The second file does not exist, so choosing it brings no further question and three
        // answers are enough.
        page.panels->addPanelAnswers({s::choose(existing), s::no(), s::choose(folder + "/other.txt")});
        EXPECT_EQ(page.run(203, {{"data", "00"}}).result["path"], folder + "/other.txt");
        EXPECT_EQ(readBytes(existing), toBytes("kept"));
        EXPECT_EQ(readBytes(folder + "/other.txt"), Bytes{0});
    });
}

// On a full disk a saved document is either written whole or left as it was, and a new one is not made:
// a replacement or an addition goes to a temporary file beside it first.
TEST_F(DialogCommand, AFullDiskLeavesTheSavedDocumentAsItWas)
{
    // The folder is made before the switch to the test user, who needs the 0755 set here to pass
    // through it to the small disk.
    testsupport::TempFolder place;
    ::chmod(place.path().c_str(), 0755);
    const std::string disk = place / "disk";
    fs::create_directory(disk);
    const int status = testsupport::inSmallFileSystem(disk, 512, [&] {
        asTestUser([&] {
            useLocale("en_US.UTF-8");
            PageSession page;
            const std::string document = disk + "/report.bin";
            // A repeating alphabet rather than one letter, so that shifted or partly overwritten
            // content would differ from the original and not only content of another length.
            std::string before(30000, '\0');
            for (std::size_t i = 0; i < before.size(); ++i)
                before[i] = static_cast<char>('a' + i % 26);
            writeText(document, before);
            ::chmod(document.c_str(), 0640);
            const std::string replacement = conv::binary_to_format(Bytes(40000, 0x5a), "hex");
            // About 8 KiB stay free while the new data alone is 40000 bytes, so neither a
            // replacement nor an addition can fit. The document has to be written before this,
            // while there is still room for it.
            ASSERT_TRUE(testsupport::fillFileSystem(disk, 8192));

            // Mode 0 replaces and mode 1 adds; both must fail with 602 and leave the old 30000
            // bytes.
            for (const int mode : {0, 1}) {
                page.panels->addPanelAnswers({s::choose(document), s::yes()});
                EXPECT_EQ(page.run(203, {{"data", replacement}, {"saveMode", mode}}).error.code(), 602) << mode;
                EXPECT_EQ(readBytes(document), toBytes(before)) << "save mode " << mode;
                // a save that fails makes no file either
                page.panels->addPanelAnswers({s::choose(disk + "/new.bin")});
                EXPECT_EQ(page.run(203, {{"data", replacement}, {"saveMode", mode}}).error.code(), 602) << mode;
                EXPECT_FALSE(fs::exists(disk + "/new.bin")) << "save mode " << mode;
            }
            struct stat status {
            };
            EXPECT_EQ(::stat(document.c_str(), &status), 0);
            // The mask keeps the permission bits and the set-id and sticky bits and drops the file
            // type, so the comparison with 0640 is exact.
            EXPECT_EQ(status.st_mode & 07777, 0640u);
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(disk))
                names.push_back(entry.path().filename());
            // The two names are the document and the filler; a third would be a leftover of one of
            // the four failed saves.
            EXPECT_EQ(names.size(), 2u) << "a temporary file stayed behind";

            // With room again the document is replaced, keeping its mode.
            fs::remove(disk + "/filler");
            // The old file had mode 0640, and the check after this save shows that the replacement
            // took it over.
            page.panels->addPanelAnswers({s::choose(document), s::yes()});
            EXPECT_EQ(page.run(203, {{"data", replacement}}).error.code(), 0);
            EXPECT_EQ(readBytes(document), Bytes(40000, 0x5a));
            EXPECT_EQ(::stat(document.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0640u);
        });
        return true;
    });
    EXPECT_EQ(status, 0);
}

// A back-end whose save panel stays open until the test lets it close.
class HeldSavePanel : public s::ScriptedToolkit
{
  public:
    // Waits before it calls the base class, so while the panel is held its answer is still in the
    // queue and no line is in the transcript. The inner scope ends the lock first, so the scripted
    // part runs without this mutex.
    std::string savePanel(const toolkit::SaveRequest& request) override
    {
        {
            std::unique_lock lock(mutex_);
            open_ = true;
            changed_.notify_all();
            // The condition is tested under the lock, so a release that came before the wait is
            // not missed and a spurious wake-up does not open the panel.
            changed_.wait(lock, [&] { return released_; });
        }
        return ScriptedToolkit::savePanel(request);
    }
    // Returns at once if the panel has opened already, because open_ is not set back. The same
    // holds for released_: after release() a later save panel does not wait.
    void waitOpen()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }
    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool released_ = false;
};

TEST_F(DialogCommand, OneDialogCommandAtATimeWhileOtherClassesGoOn)
{
    asTestUser([] {
        useLocale("en_US.UTF-8");
        PageSession page;
        auto held = std::make_shared<HeldSavePanel>();
        // Takes the place of the back-end that PageSession installed, so from here on answers and
        // transcript belong to held and not to page.panels.
        toolkit::install(held);
        held->addPanelAnswers({s::cancel(), s::cancel()});

        std::thread saving([&] { page.run(203); });
        // Makes sure the save command is inside its panel before the second one starts; otherwise
        // the open panel could come first and the order checked at the end would be left to
        // chance.
        held->waitOpen();
        std::thread selecting([&] { page.run(200); });
        // A file command of another class is not held up by the open panel.
        EXPECT_EQ(page.run(303, {{"propertyKey", "none"}}).error.code(), 502);
        // Gives the second command time to open its panel if nothing held it back. A slow thread
        // cannot make the test fail here; it could only hide a panel opened too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(held->panelAnswersLeft(), 2u); // the open panel has not run
        // Must come before the joins: the saving thread waits for it inside the panel, and the
        // selecting thread waits for that command to finish.
        held->release();
        saving.join();
        selecting.join();
        const auto lines = held->transcript();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("save panel", 0), 0u);
        EXPECT_EQ(lines[1].rfind("open panel", 0), 0u);
    });
}

// A page names the folder a panel starts in; a refused place is never one: a press of Enter there
// would hand the page that place.
TEST_F(DialogCommand, PanelsNeverStartInARefusedPlace)
{
    asTestUser([] {
        orvex_signer::m_installPathCache.clear();
        PageSession page;
        const std::string home = apitest::home();
        const std::string allowed = freshFolder("start-here");
        // Noted before the install path is created, since that may make the Library folder; the
        // clean-up at the end removes the folder only if it was not there before.
        const bool hadLibrary = fs::exists(home + "/Library");
        fs::create_directories(orvex_signer::installPath()); // a start folder must exist to be taken
        struct Case {
            std::string rootFolder;
            std::string shown;
        };
        // An empty shown value means that the place was refused. The list covers the home folder,
        // the folders above it, the install path, hidden folders, a path that leads back to home
        // through "..", and one with a zero byte after home, where a C string would end. The last
        // row is an ordinary folder that must be accepted; without it a panel that ignored every
        // root folder would pass.
        const Case cases[] = {
            {home, ""},
            {home + "/", ""},
            {fs::path(home).parent_path().string(), ""},
            {"/", ""},
            {orvex_signer::installPath(), ""},
            {allowed + "/..", ""},
            {home + std::string(1, '\0') + "/bank", ""},
            {home + "/.ssh", ""},
            {home + "/.config/systemd/user", ""},
            {allowed, allowed},
        };
        for (const Case& c : cases) {
            // so many cancels in a row would hold the page's site back
            toolkit::windowBackOff().clear();
            // One cancel for the folder panel and one for the save panel, which must treat the
            // same root folder alike.
            page.panels->addPanelAnswers({s::cancel(), s::cancel()});
            EXPECT_EQ(page.run(201, {{"rootFolder", c.rootFolder}}).error.code(), 0);
            EXPECT_EQ(page.run(203, {{"rootFolder", c.rootFolder}}).error.code(), 0);
            const auto lines = page.panels->transcript();
            ASSERT_EQ(lines.size(), 2u);
            // The closing quote and the space are part of the searched text, so a longer path that
            // merely begins with the expected one does not match.
            EXPECT_NE(lines[0].find(" folder=\"" + c.shown + "\" "), std::string::npos) << lines[0];
            EXPECT_NE(lines[1].find(" folder=\"" + c.shown + "\" "), std::string::npos) << lines[1];
            page.panels->clearTranscript();
        }
        // The proposed name is a file name: folders in it would take Enter to the place they name.
        const std::pair<std::string, std::string> names[] = {
            {home + "/.config/autostart/x.desktop", "x.desktop"},
            {"../../.bashrc", "bashrc"},
            {".bash_aliases", "bash_aliases"},
            {"a/..", ""},
            {allowed + "/", ""},
            {"o.bin", "o.bin"}};
        // Only the last part of the proposal is kept, and a leading dot is dropped:
        // "../../.bashrc" becomes "bashrc". Where the last part is ".." or empty, as in "a/..", no
        // name is proposed.
        for (const auto& [proposed, shown] : names) {
            toolkit::windowBackOff().clear();
            page.panels->addPanelAnswers({s::cancel()});
            EXPECT_EQ(page.run(203, {{"rootFolder", allowed}, {"defaultName", proposed}}).error.code(), 0);
            EXPECT_NE(page.panels->transcript().back().find(" name=\"" + shown + "\" "), std::string::npos)
                << page.panels->transcript().back();
        }
        page.panels->clearTranscript();
        toolkit::windowBackOff().clear();
        // A refused folder remembered from an earlier choice is no start folder either.
        page.panels->addPanelAnswers({s::choose(home), s::cancel()});
        // The first run chooses the home folder and stores it under "ex"; the second would start
        // there if remembered folders skipped the check made on a root folder sent by the page.
        page.run(201, {{"propertyKey", "ex"}});
        page.run(201, {{"propertyKey", "ex"}});
        EXPECT_NE(page.panels->transcript().back().find(" folder=\"\" "), std::string::npos);
        if (!hadLibrary)
            fs::remove_all(home + "/Library");
    });
}

} // namespace
