// What a page saves into its exchange folder, read from strace records of a probe that saves: each file
// is written beside its name, flushed, renamed into place and its folder flushed before the page is
// answered; a folder the save makes is flushed in its parent; a file the page saves over an existing one
// is, whatever step of the save is killed, the old file whole or the new one whole, with the old mode.
#include "dialogs/command/tests/PageProbe.h"
#include "dialogs/command/tests/PageSession.h"

#include "base/fs/tests/StraceProbe.h"
#include "commands/files/tests/ExchangeGrant.h"
#include "commands/files/tests/ZipImage.h"
#include "base/json/Base64.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace
{

namespace s = toolkit::scripted;
namespace fs = std::filesystem;
using apitest::asTestUser;
using testsupport::modeOf;
using testsupport::readBytes;
using testsupport::readText;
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
    writeText(apitest::home() + "/save-image", image);
    std::filesystem::remove(apitest::home() + "/save-answer");
    return pageProbeKilled("ExchangeSaveProbe.DISABLED_Save",
                           "ORVEX_SAVE_IMAGE='" + apitest::home() + "/save-image' ORVEX_SAVE_ANSWER='" +
                               apitest::home() + "/save-answer'",
                           straceOptions);
}


// The answer of the last save probe: its code, a blank and its data; empty when the probe was killed.
std::string lastAnswer()
{
    return readText(apitest::home() + "/save-answer");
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

} // namespace

// Saves the image named by ORVEX_SAVE_IMAGE into the exchange folder granted for the key "k"; the answer's
// code, a blank and its data go to the file named by ORVEX_SAVE_ANSWER.
TEST(ExchangeSaveProbe, DISABLED_Save)
{
    const char* image = std::getenv("ORVEX_SAVE_IMAGE");
    const char* answer = std::getenv("ORVEX_SAVE_ANSWER");
    ASSERT_NE(image, nullptr);
    ASSERT_NE(answer, nullptr);
    PageSession page;
    const JsonAnswer saved = page.run(301, {{"propertyKey", "k"}, {"zipArchive", readText(image)}});
    writeText(answer, std::to_string(saved.error.code()) + " " + saved.error.data());
}

TEST_F(ExchangeSaveOrder, EverySavedFileAndMadeFolderIsOnDiskBeforeTheAnswer)
{
    asTestUser([] {
        PageSession page;
        const std::string work = freshFolder("order-zips");
        const std::string parent = freshFolder("order-exchange");
        const std::string exchange = parent + "/made";
        grant(page, "k", exchange);

        const std::string trace = work + "/trace";
        saveUnderStrace(zipOf(work, {{"top.txt", "top"}, {"new/deep.txt", "deep"}}),
                        "-y -o '" + trace + "' -e trace=" + TRACED);
        EXPECT_EQ(lastAnswer(), "0 ");
        EXPECT_EQ(readText(exchange + "/top.txt"), "top");
        EXPECT_EQ(readText(exchange + "/new/deep.txt"), "deep");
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
        grant(page, "k", exchange);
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
        ASSERT_EQ(readText(exchange + "/kept.txt"), newText);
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
            const std::string now = readText(exchange + "/kept.txt");
            EXPECT_TRUE(now == oldText || now == newText)
                << "killed at " << name << " " << number << ": " << now.size() << " bytes";
            EXPECT_EQ(modeOf(exchange + "/kept.txt"), 0640u) << name << " " << number;
        }
        saveUnderStrace(image, "");
        EXPECT_EQ(readText(exchange + "/kept.txt"), newText);
        EXPECT_EQ(modeOf(exchange + "/kept.txt"), 0640u);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(exchange))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", "sub"}));
    });
}

// A sub-folder that cannot be made (a failing disk, no room, no quota left) stops the save with the write
// error naming the entry: the page is never told a file was saved that is not on disk.
TEST_F(ExchangeSaveOrder, AnEntryWhoseFolderCannotBeMadeAnswersTheWriteErrorNamingIt)
{
    asTestUser([] {
        PageSession page;
        const std::string work = freshFolder("mkdir-zips");
        const std::string exchange = freshFolder("mkdir-exchange");
        grant(page, "k", exchange);
        const std::string image = zipOf(work, {{"top.txt", "top"}, {"sub/deep.txt", "deep"}, {"last.txt", "last"}});
        for (const char* error : {"EIO", "ENOSPC", "EDQUOT"}) {
            fs::remove_all(exchange);
            fs::create_directory(exchange);
            saveUnderStrace(image, std::string("-e trace=mkdirat -e inject=mkdirat:error=") + error);
            EXPECT_EQ(lastAnswer(), "602 " + exchange + "/sub/deep.txt") << error;
            EXPECT_EQ(readText(exchange + "/top.txt"), "top") << error; // written before it: stays
            EXPECT_FALSE(fs::exists(exchange + "/sub")) << error;
            EXPECT_FALSE(fs::exists(exchange + "/last.txt")) << error;
        }
    });
}

// The names in folder that have the form of a save's temporary file for name.
std::vector<std::string> temporariesOf(const std::string& folder, const std::string& name)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(name) && std::regex_match(file.substr(name.size()), std::regex(R"(\.tmp-\d+-\d+-\d+)")))
            found.push_back(file);
    }
    return found;
}

// A file that cannot be flushed or renamed into place (a failing disk, no room) stops the save with the
// write error naming it: the file already there keeps its old content and no temporary file stays beside it.
TEST_F(ExchangeSaveOrder, AFileThatCannotBeFlushedOrRenamedLeavesTheOldOneWhole)
{
    asTestUser([] {
        PageSession page;
        const std::string work = freshFolder("flush-zips");
        const std::string exchange = freshFolder("flush-exchange");
        grant(page, "k", exchange);
        const std::string image = zipOf(work, {{"pay.xml", "new"}});
        saveUnderStrace(image, ""); // what only a first save does (the session's own files) is done
        for (const char* injection :
             {"fsync:error=EIO", "fsync:error=ENOSPC", "renameat:error=ENOSPC", "renameat:error=EDQUOT"}) {
            SCOPED_TRACE(injection);
            const std::string call = std::string(injection).substr(0, std::string(injection).find(':'));
            writeText(exchange + "/pay.xml", "old");
            saveUnderStrace(image, "-e trace=" + call + " -e inject=" + injection + ":when=1");
            EXPECT_EQ(lastAnswer(), "602 " + exchange + "/pay.xml");
            EXPECT_EQ(readText(exchange + "/pay.xml"), "old");
            EXPECT_TRUE(temporariesOf(exchange, "pay.xml").empty());
        }
    });
}

// A save killed before its rename leaves its temporary file beside the name (it holds the whole file the
// page was told had failed): no page lists or reads it, and the next save into that folder removes it,
// whatever it saves. Files of the user's own whose names merely look like such names are no such files.
TEST_F(ExchangeSaveOrder, WhatAKilledSaveLeftIsNeverShownAndTheNextSaveIntoItsFolderRemovesIt)
{
    asTestUser([] {
        PageSession page;
        const std::string work = freshFolder("leftover-zips");
        const std::string exchange = freshFolder("leftover-exchange");
        grant(page, "k", exchange);
        const std::string record(60031, 'P');
        const std::string image = zipOf(work, {{"pay.xml", record}, {"sub/pay.xml", record}});
        // the user's own files, named as no save names its temporary files (a number beyond every process id)
        const std::vector<std::string> own = {"pay.xml.tmp-2024",     "pay.xml.tmp-4194305-7", "pay.xml.tmp-1-2-3.bak",
                                              "pay.xml.tmp-a-b-c",    ".tmp-4194305-1-2",      "pay.tmp-4194305-1-2-3"};
        for (const std::string& name : own)
            writeText(exchange + "/" + name, name);
        const auto putOld = [&] {
            writeText(exchange + "/pay.xml", "old");
            fs::create_directories(exchange + "/sub");
            writeText(exchange + "/sub/pay.xml", "old");
        };

        saveUnderStrace(image, ""); // what only a first save does (the session's own files) is done
        putOld();
        const std::string trace = work + "/trace";
        saveUnderStrace(image, "-y -o '" + trace + "' -e trace=" + TRACED);
        std::vector<std::pair<std::string, int>> renames; // the renames into the exchange folder, in order
        for (const auto& call : testsupport::numberedCallsNaming(trace, exchange))
            if (call.first.starts_with("rename"))
                renames.push_back(call);
        ASSERT_EQ(renames.size(), 2u);
        // killed at the rename into the sub-folder, then at the one into the folder itself
        for (const auto& [name, number] : {renames[1], renames[0]}) {
            putOld();
            EXPECT_TRUE(saveUnderStrace(image, "-e trace=" + name + " -e inject=" + name +
                                                   ":signal=KILL:when=" + std::to_string(number)));
        }
        const auto left = temporariesOf(exchange, "pay.xml");
        const auto leftInSub = temporariesOf(exchange + "/sub", "pay.xml");
        ASSERT_EQ(left.size(), 1u);
        ASSERT_EQ(leftInSub.size(), 1u);
        ASSERT_EQ(readText(exchange + "/" + left[0]), record);

        nlohmann::json listed = nlohmann::json::array();
        for (const auto& file : page.run(303, {{"propertyKey", "k"}, {"withFolders", true}}).result)
            listed.push_back(file["name"]);
        nlohmann::json expected = nlohmann::json::array();
        std::vector<std::string> sortedOwn = own;
        sortedOwn.push_back("pay.xml");
        std::sort(sortedOwn.begin(), sortedOwn.end());
        for (const std::string& name : sortedOwn)
            expected.push_back(name);
        expected.push_back("sub/pay.xml");
        EXPECT_EQ(listed, expected);

        const JsonAnswer read = page.run(
            302, {{"propertyKey", "k"}, {"entries", {left[0], "sub/" + leftInSub[0], "pay.xml", own[1]}}});
        ASSERT_EQ(read.error.code(), 0);
        testsupport::writeBytes(work + "/read.zip", conv::base64UrlSafe_to_binary(read.result.get<std::string>()));
        EXPECT_EQ(run("unzip -Z1 '" + work + "/read.zip'").output, "pay.xml\n" + own[1] + "\n");
        EXPECT_EQ(run("unzip -p '" + work + "/read.zip' pay.xml").output, "old");

        // A save of another file into the folder removes what the killed one left there; the sub-folder's
        // leftover goes with the next save into the sub-folder.
        EXPECT_EQ(page.run(301, {{"propertyKey", "k"}, {"zipArchive", zipOf(work, {{"other.txt", "o"}})}}).error.code(), 0);
        EXPECT_EQ(temporariesOf(exchange, "pay.xml"), std::vector<std::string>{});
        EXPECT_EQ(temporariesOf(exchange + "/sub", "pay.xml"), leftInSub);
        EXPECT_EQ(page.run(301, {{"propertyKey", "k"}, {"zipArchive", zipOf(work, {{"sub/else.txt", "e"}})}}).error.code(), 0);
        EXPECT_EQ(temporariesOf(exchange + "/sub", "pay.xml"), std::vector<std::string>{});
        for (const std::string& name : own)
            EXPECT_EQ(readText(exchange + "/" + name), name) << name;

        // A page may not save a file under a name of that form: it could never see it again.
        const JsonAnswer refused =
            page.run(301, {{"propertyKey", "k"}, {"zipArchive", zipOf(work, {{"note.tmp-1-2-3", "n"}})}});
        EXPECT_EQ(refused.error.code(), 602);
        EXPECT_EQ(refused.error.data(), exchange + "/note.tmp-1-2-3");
        EXPECT_FALSE(fs::exists(exchange + "/note.tmp-1-2-3"));
    });
}

// A save looks for what killed saves left once in each folder it writes to, however many entries the
// page's archive puts there: the reads of a folder do not grow with the entries.
TEST_F(ExchangeSaveOrder, ASaveReadsEachFolderItWritesToOnce)
{
    asTestUser([] {
        PageSession page;
        const std::string work = freshFolder("sweep-zips");
        const std::string exchange = freshFolder("sweep-exchange");
        grant(page, "k", exchange);
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 0; i < 150; ++i) {
            entries.emplace_back("f" + std::to_string(i), "x");
            entries.emplace_back("sub/f" + std::to_string(i), "x");
        }
        const std::string image = zipOf(work, entries);
        saveUnderStrace(image, "");
        const std::string trace = work + "/trace";
        saveUnderStrace(image, "-y -o '" + trace + "' -e trace=getdents64,getdents");
        EXPECT_EQ(lastAnswer(), "0 ");
        std::size_t reads = 0;
        for (const auto& call : lines(trace))
            reads += call.find("<" + exchange) != std::string::npos ? 1 : 0;
        EXPECT_LE(reads, 8u) << "folder reads in a save of " << entries.size() << " entries";
    });
}
