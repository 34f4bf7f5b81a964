// What a page saves into its exchange folder, read from strace records of a probe that saves: each file
// is written beside its name, flushed, renamed into place and its folder flushed before the page is
// answered; a folder the save makes is flushed in its parent; a file the page saves over an existing one
// is, whatever step of the save is killed, the old file whole or the new one whole, with the old mode.
#include "dialogs/command/tests/PageSession.h"

#include "base/fs/tests/StraceProbe.h"
#include "commands/files/tests/ZipImage.h"
#include "base/json/Base64.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

namespace s = toolkit::scripted;
namespace fs = std::filesystem;
using apitest::asTestUser;
using testsupport::readBytes;
using testsupport::run;
using testsupport::toBytes;
using testsupport::writeText;

constexpr char TRACED[] = "openat,write,fsync,fdatasync,close,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat";

class ExchangeSaveOrder : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_API_REQUIRE_TEST_USER(); }
};

// Runs the save probe with the image under strace (its main thread only, which runs the command), with
// the options given; true when the probe was killed by a signal.
bool saveUnderStrace(const std::string& image, const std::string& straceOptions)
{
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return false;
    writeText(apitest::home() + "/save-image", image);
    const auto ran = run("cd / && ORVEX_SAVE_IMAGE='" + apitest::home() + "/save-image' strace -qq " + straceOptions +
                         " '" + self +
                         "' --gtest_also_run_disabled_tests --gtest_filter='ExchangeSaveProbe.DISABLED_Save' "
                         ">/dev/null 2>&1; echo \"status=$?\"");
    return ran.output.find("status=137") != std::string::npos;
}

std::vector<std::string> lines(const std::string& path)
{
    std::vector<std::string> found;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        found.push_back(line);
    return found;
}

bool succeeded(const std::string& line)
{
    return line.ends_with("= 0") || line.find(") = 0 ") != std::string::npos;
}

bool isCall(const std::string& line, const std::string& name)
{
    return line.starts_with(name + "(");
}

// The paths a call names, as strace -y shows them: "<folder>" of a descriptor joined with the quoted
// name after it, and quoted absolute paths.
std::vector<std::string> pathsOf(const std::string& line)
{
    std::vector<std::string> paths;
    std::string folder;
    for (std::size_t at = 0; at < line.size();) {
        if (line[at] == '<') {
            const auto close = line.find('>', at);
            if (close == std::string::npos)
                break;
            folder = line.substr(at + 1, close - at - 1);
            at = close + 1;
        } else if (line[at] == '"') {
            const auto close = line.find('"', at + 1);
            if (close == std::string::npos)
                break;
            const std::string name = line.substr(at + 1, close - at - 1);
            paths.push_back(name.starts_with("/") ? name : folder + "/" + name);
            folder.clear();
            at = close + 1;
        } else {
            ++at;
        }
    }
    return paths;
}

bool flushes(const std::string& line, const std::string& path)
{
    return (isCall(line, "fsync") || isCall(line, "fdatasync")) && succeeded(line) &&
           line.find("<" + path + ">)") != std::string::npos;
}

// Says what is missing for the saved file target: renamed into place exactly once, its source flushed
// before, its folder flushed after the rename.
std::string checkSaved(const std::vector<std::string>& calls, const std::string& target)
{
    int renames = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto paths = pathsOf(calls[i]);
        if (!(isCall(calls[i], "renameat") || isCall(calls[i], "rename") || isCall(calls[i], "renameat2")) ||
            !succeeded(calls[i]) || paths.size() != 2 || paths[1] != target)
            continue;
        ++renames;
        bool sourceFlushed = false;
        for (std::size_t j = 0; j < i; ++j)
            sourceFlushed = sourceFlushed || flushes(calls[j], paths[0]);
        if (!sourceFlushed)
            return paths[0] + " renamed onto " + target + " unflushed";
        bool folderFlushed = false;
        for (std::size_t j = i + 1; j < calls.size(); ++j)
            folderFlushed = folderFlushed || flushes(calls[j], fs::path(target).parent_path().string());
        if (!folderFlushed)
            return "the folder of " + target + " not flushed after the rename";
    }
    return renames == 1 ? "" : target + " renamed into place " + std::to_string(renames) + " times";
}

// True when a successful call of name made folder and a flush of parent follows it.
bool madeAndFlushed(const std::vector<std::string>& calls, const std::string& folder, const std::string& parent)
{
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto paths = pathsOf(calls[i]);
        if ((isCall(calls[i], "mkdir") || isCall(calls[i], "mkdirat")) && succeeded(calls[i]) && !paths.empty() &&
            paths[0] == folder)
            for (std::size_t j = i + 1; j < calls.size(); ++j)
                if (flushes(calls[j], parent))
                    return true;
    }
    return false;
}

mode_t modeOf(const std::string& path)
{
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

std::string textOf(const std::string& path)
{
    const auto bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// Saves the image named by ORVEX_SAVE_IMAGE into the exchange folder granted for the key "k".
TEST(ExchangeSaveProbe, DISABLED_Save)
{
    const char* image = std::getenv("ORVEX_SAVE_IMAGE");
    ASSERT_NE(image, nullptr);
    PageSession page;
    const JsonAnswer saved = page.run(301, {{"propertyKey", "k"}, {"zipArchive", textOf(image)}});
    EXPECT_EQ(saved.error.code(), 0) << saved.error.what();
}

TEST_F(ExchangeSaveOrder, EverySavedFileAndMadeFolderIsOnDiskBeforeTheAnswer)
{
    asTestUser([] {
        PageSession page;
        const std::string work = freshFolder("order-zips");
        const std::string parent = freshFolder("order-exchange");
        const std::string exchange = parent + "/made";
        page.panels->addPanelAnswers({s::yes()});
        ASSERT_EQ(page.run(303, {{"propertyKey", "k"}, {"propertyValue", exchange}}).error.code(), 0);

        const std::string trace = work + "/trace";
        saveUnderStrace(zipOf(work, {{"top.txt", "top"}, {"new/deep.txt", "deep"}}),
                        "-y -o '" + trace + "' -e trace=" + TRACED);
        EXPECT_EQ(textOf(exchange + "/top.txt"), "top");
        EXPECT_EQ(textOf(exchange + "/new/deep.txt"), "deep");
        const auto calls = lines(trace);
        EXPECT_EQ(checkSaved(calls, exchange + "/top.txt"), "");
        EXPECT_EQ(checkSaved(calls, exchange + "/new/deep.txt"), "");
        EXPECT_TRUE(madeAndFlushed(calls, exchange, parent)) << "the exchange folder is not flushed in its parent";
        EXPECT_TRUE(madeAndFlushed(calls, exchange + "/new", exchange)) << "a made sub-folder is not flushed";
        for (const auto& call : calls)
            EXPECT_FALSE(call.find(exchange) != std::string::npos && call.find("O_TRUNC") != std::string::npos)
                << "a saved file is cut short in place: " << call;
    });
}

// A kill at each step of the save that touches the exchange folder (each open, write, flush, close,
// rename and removal there): the existing file is the old one whole or the new one whole, with its own
// mode, and the next save leaves no temporary file behind.
TEST_F(ExchangeSaveOrder, AFileSavedOverAnExistingOneIsOldOrNewWholeAtEveryKill)
{
    asTestUser([] {
        PageSession page;
        const std::string work = freshFolder("kill-zips");
        const std::string exchange = freshFolder("kill-exchange");
        page.panels->addPanelAnswers({s::yes()});
        ASSERT_EQ(page.run(303, {{"propertyKey", "k"}, {"propertyValue", exchange}}).error.code(), 0);
        const std::string oldText = "the user's old content";
        const std::string newText(300000, 'N');
        const std::string image = zipOf(work, {{"kept.txt", newText}, {"sub/other.txt", "other"}});
        const auto putOld = [&] {
            writeText(exchange + "/kept.txt", oldText);
            ::chmod((exchange + "/kept.txt").c_str(), 0640);
        };

        // A first save does what only a first one does (the session's own files among it), so the steps
        // are counted on a second one, as every killed save after it runs.
        saveUnderStrace(image, "");
        fs::remove_all(exchange + "/sub");
        putOld();
        const std::string trace = work + "/trace";
        saveUnderStrace(image, "-y -o '" + trace + "' -e trace=" + TRACED);
        ASSERT_EQ(textOf(exchange + "/kept.txt"), newText);
        // each call that touches the exchange folder, by its name and its number among the calls of that name
        const auto points = testsupport::numberedCallsNaming(trace, exchange);
        ASSERT_GT(points.size(), 6u);
        for (const auto& [name, number] : points) {
            // each run starts from the state the steps were counted in: after a whole save (a killed one
            // leaves the session's own files otherwise, and the next save's steps would shift)
            saveUnderStrace(image, "");
            fs::remove_all(exchange + "/sub");
            for (const auto& entry : fs::directory_iterator(exchange))
                if (entry.path().filename().string().starts_with("kept.txt.tmp-"))
                    fs::remove(entry.path());
            putOld();
            const bool killed =
                saveUnderStrace(image, "-e trace=" + name + " -e inject=" + name + ":signal=KILL:when=" +
                                           std::to_string(number));
            EXPECT_TRUE(killed) << name << " " << number;
            const std::string now = textOf(exchange + "/kept.txt");
            EXPECT_TRUE(now == oldText || now == newText)
                << "killed at " << name << " " << number << ": " << now.size() << " bytes";
            EXPECT_EQ(modeOf(exchange + "/kept.txt"), 0640u) << name << " " << number;
        }
        saveUnderStrace(image, "");
        EXPECT_EQ(textOf(exchange + "/kept.txt"), newText);
        EXPECT_EQ(modeOf(exchange + "/kept.txt"), 0640u);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(exchange))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", "sub"}));
    });
}
