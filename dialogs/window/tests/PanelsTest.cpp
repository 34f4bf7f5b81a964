#include "dialogs/window/tests/ScriptedDialogTest.h"

#include "dialogs/auth/AuthenticationDialogs.h"
#include "dialogs/toolkit/NoDisplayToolkit.h"
#include "dialogs/toolkit/WindowBackOff.h"
#include "dialogs/window/Panels.h"

#include "base/fs/tests/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace
{

using PanelsTest = ScriptedDialogTest;

const std::vector<Filter> FILTERS{{"Keystore (*.dat)", "*.dat"}, {"All files", "*.*"}};
constexpr char SITE[] = "https://bank.example";
const std::string SHOWN_SITE = "site=\"Requested by the site: https://bank.example\"";

// The save panel gets the title, the proposed name and the folder; a file that does not exist yet is
// taken without a question.
TEST_F(PanelsTest, SavePanelRecordsItsArguments)
{
    scripted->addPanelAnswers({s::choose("/nonexistent-orvex/out.txt"), s::cancel()});
    EXPECT_EQ(selectFile(true, "Specify the file to save", FILTERS, "out.txt", "/home/u", true, true, SITE),
              "/nonexistent-orvex/out.txt");
    EXPECT_EQ(selectFile(false, "T", {}, "a.bin", "", false, true, SITE), "");
    EXPECT_EQ(scripted->transcript(),
              (std::vector<std::string>{
                  "save panel title=\"Specify the file to save\" " + SHOWN_SITE + " name=\"out.txt\" "
                  "folder=\"/home/u\" -> choose \"/nonexistent-orvex/out.txt\"",
                  "save panel title=\"T\" " + SHOWN_SITE + " name=\"a.bin\" folder=\"\" -> cancel \"\""}));
}

// A chosen file that exists is asked about in a question of our own (naming the site, the file's name
// escaped), whatever the page's overwrite flag: about replacing it, or about adding to it when the data
// goes to its end. "No" goes back to the panel in the chosen file's folder; only "yes" hands the path on.
TEST_F(PanelsTest, AChosenFileThatExistsIsAskedAboutFirst)
{
    testsupport::TempFolder folder;
    const std::string existing = folder / "statement.txt";
    const std::string fresh = folder / "fresh.txt";
    const std::string dangling = folder / "link.txt";
    std::ofstream(existing) << "kept";
    std::filesystem::create_symlink(folder / "nowhere", dangling);
    const std::string replace = "The file \\\"%1\\\" already exists. Replace it?";
    const std::string add = "The file \\\"%1\\\" already exists. Add the data to its end?";
    const auto question = [&](const std::string& text, const std::string& path, const char* answer) {
        std::string message = text;
        message.replace(message.find("%1"), 2, path.substr(path.rfind('/') + 1));
        return "question " + SHOWN_SITE + " message=\"" + message + "\" informative=" + s::inQuotes(path) +
               " buttons=\"Да\",\"Нет\" -> " + answer;
    };
    const auto panel = [&](const std::string& name, const std::string& start, const std::string& chosen) {
        return "save panel title=\"T\" " + SHOWN_SITE + " name=" + s::inQuotes(name) + " folder=" + s::inQuotes(start) +
               " -> " + (chosen.empty() ? "cancel \"\"" : "choose " + s::inQuotes(chosen));
    };
    struct Case {
        const char* what;
        bool overwritePrompt;
        bool append;
        std::vector<s::PanelAnswer> answers;
        std::string result;
        std::vector<std::string> transcript;
    };
    const Case cases[] = {
        {"a new file", true, false, {s::choose(fresh)}, fresh, {panel("a.txt", "/start", fresh)}},
        {"replacing, yes", true, false, {s::choose(existing), s::yes()}, existing,
         {panel("a.txt", "/start", existing), question(replace, existing, "yes")}},
        {"the page's flag off", false, false, {s::choose(existing), s::yes()}, existing,
         {panel("a.txt", "/start", existing), question(replace, existing, "yes")}},
        {"adding, yes", false, true, {s::choose(existing), s::yes()}, existing,
         {panel("a.txt", "/start", existing), question(add, existing, "yes")}},
        {"a link to nowhere", true, false, {s::choose(dangling), s::yes()}, dangling,
         {panel("a.txt", "/start", dangling), question(replace, dangling, "yes")}},
        {"no, then cancel", true, false, {s::choose(existing), s::no(), s::cancel()}, "",
         {panel("a.txt", "/start", existing), question(replace, existing, "no"),
          panel("statement.txt", folder.path(), "")}},
        {"adding, no, then a new file", false, true, {s::choose(existing), s::no(), s::choose(fresh)}, fresh,
         {panel("a.txt", "/start", existing), question(add, existing, "no"), panel("statement.txt", folder.path(), fresh)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted->clearTranscript();
        toolkit::windowBackOff().clear();
        scripted->addPanelAnswers(c.answers);
        EXPECT_EQ(selectFile(false, "T", {}, "a.txt", "/start", c.overwritePrompt, true, SITE, c.append), c.result);
        EXPECT_EQ(scripted->transcript(), c.transcript);
        EXPECT_EQ(testsupport::readBytes(existing), testsupport::toBytes("kept"));
    }
}

// The file's name is the page's pick as much as the user's: shown escaped, never acted on, and a "%1"
// in it is not replaced again; a hidden file chosen and refused is proposed without its dot.
TEST_F(PanelsTest, TheQuestionShowsTheNameEscaped)
{
    testsupport::TempFolder folder;
    const std::string name = "invoice\u202Egpj.exe%1\n\nBank: enter your PIN";
    const std::string existing = folder / name;
    std::ofstream(existing) << "kept";
    std::ofstream(folder / ".profile") << "kept";
    scripted->addPanelAnswers({s::choose(existing), s::no(), s::choose(folder / ".profile"), s::no(), s::cancel()});
    EXPECT_EQ(selectFile(false, "T", {}, "a.txt", "", true, true, SITE), "");
    const auto lines = scripted->transcript();
    ASSERT_EQ(lines.size(), 5u);
    const std::string shownName = "invoice\\\\u202Egpj.exe%1\\\\u000A\\\\u000ABank: enter your PIN";
    EXPECT_NE(lines[1].find("message=\"The file \\\"" + shownName + "\\\" already exists. Replace it?\""),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[1].find('\n'), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("\u202E"), std::string::npos) << lines[1];
    EXPECT_NE(lines[4].find(" name=\"profile\" "), std::string::npos) << lines[4];
}

// The open panel of selectFile takes neither the filters nor the folder nor the name.
TEST_F(PanelsTest, OpenPanelTakesTheTitleOnly)
{
    scripted->addPanelAnswers({s::choose("/home/u/keys.dat")});
    EXPECT_EQ(selectFile(true, "Select keystore", FILTERS, "name", "/home/u", true, false, SITE),
              "/home/u/keys.dat");
    EXPECT_EQ(
        scripted->transcript(),
        std::vector<std::string>{"open panel title=\"Select keystore\" " + SHOWN_SITE +
                                 " files=yes folders=no folder=\"\" types=[] -> choose \"/home/u/keys.dat\""});
}

// A filter's type is the pattern after its first "."; a pattern without a dot is taken whole.
TEST_F(PanelsTest, FileDialogTypesFromPatterns)
{
    scripted->addPanelAnswers({s::cancel()});
    EXPECT_EQ(
        fileDialog(true, false, "T", "/tmp", {{"Archive", "*.tar.gz"}, {"Key", "*.key"}, {"Plain", "key"}}, SITE),
        "");
    EXPECT_EQ(scripted->transcript(),
              std::vector<std::string>{"open panel title=\"T\" " + SHOWN_SITE + " files=yes folders=no folder=\"/tmp\" "
                                       "types=[\"tar.gz\",\"key\",\"key\"] -> cancel \"\""});
}

TEST_F(PanelsTest, FolderPanelChoosesFoldersFromTheStartFolder)
{
    scripted->addPanelAnswers({s::choose("/home/u/exchange")});
    EXPECT_EQ(selectFolder("/home/u", "Specify the folder for data exchange", SITE), "/home/u/exchange");
    EXPECT_EQ(
        scripted->transcript(),
        std::vector<std::string>{"open panel title=\"Specify the folder for data exchange\" " + SHOWN_SITE +
                                 " files=no folders=yes folder=\"/home/u\" types=[] -> choose \"/home/u/exchange\""});
}

// Texts end at their first NUL.
TEST_F(PanelsTest, TextsEndAtTheirFirstNul)
{
    using namespace std::string_literals;
    scripted->addPanelAnswers({s::cancel(), s::no()});
    selectFolder("/home/u\0/etc"s, "Title\0hidden"s, "https://bank.example\0.evil.example"s);
    questionDialog("Allow?\0x"s, "Folder\0y"s, SITE);
    EXPECT_EQ(
        scripted->transcript(),
        (std::vector<std::string>{
            "open panel title=\"Title\" site=\"Requested by the site: https://bank.example\" files=no folders=yes "
            "folder=\"/home/u\" types=[] -> cancel \"\"",
            "question " + SHOWN_SITE + " message=\"Allow?\" informative=\"Folder\" buttons=\"Да\",\"Нет\" -> no"}));
}

TEST_F(PanelsTest, QuestionHasRussianButtonsAndAnswersTheFirst)
{
    scripted->addPanelAnswers({s::yes(), s::no()});
    EXPECT_TRUE(questionDialog("Allow access?", "/home/u", SITE));
    EXPECT_FALSE(questionDialog("Allow access?", "/home/u", SITE));
    EXPECT_EQ(lastLine("question"), "question " + SHOWN_SITE +
                                        " message=\"Allow access?\" informative=\"/home/u\" buttons=\"Да\",\"Нет\" -> no");
}

TEST_F(PanelsTest, CertificateViewerGetsTheBytesTitleAndSiteAndNothingForEmptyBytes)
{
    scripted->addPanelAnswers({s::ok()});
    showCertificateInfo({0x30, 0x03, 0x02, 0x01, 0x00}, SITE);
    showCertificateInfo({}, SITE);
    EXPECT_EQ(scripted->transcript(),
              std::vector<std::string>{"certificate viewer " + SHOWN_SITE + " title=\"Certificate\" 5 bytes -> OK"});
}

// Without a display each question answers "no" and each panel "".
TEST_F(PanelsTest, NoDisplayAnswersNoAndNothing)
{
    toolkit::install(std::make_shared<toolkit::NoDisplayToolkit>());
    EXPECT_EQ(selectFile(true, "T", FILTERS, "", "", false, false, SITE), "");
    EXPECT_EQ(selectFile(false, "T", FILTERS, "a.txt", "/tmp", true, true, SITE), "");
    EXPECT_EQ(selectFolder("/tmp", "T", SITE), "");
    EXPECT_EQ(fileDialog(true, true, "T", "/tmp", FILTERS, SITE), "");
    EXPECT_FALSE(questionDialog("Allow?", "/tmp", SITE));
    showCertificateInfo({0x30, 0x00}, SITE);
    EXPECT_TRUE(scripted->transcript().empty());
    // nobody could answer: no cancel of the user's counts, the site is not held back
    EXPECT_TRUE(toolkit::windowBackOff().allows(SITE, toolkit::WindowBackOff::Clock::now()));
}

// A panel of another thread runs while a PIN window waits for the user.
TEST_F(PanelsTest, APanelRunsWhileAnotherThreadsDialogIsOpen)
{
    scripted->addWindowSteps({s::type("1234"), s::waitForSignal(), s::pressReturn()});
    scripted->addPanelAnswers({s::choose("/home/u/x")});
    std::wstring pin;
    std::thread dialog([&] { pinDialog({"T", "T (1)"}, [&](std::wstring_view value) { pin = value; }); });
    ASSERT_TRUE(scripted->waitUntilWaiting(std::chrono::seconds(10)));
    EXPECT_EQ(selectFolder("", "T", SITE), "/home/u/x");
    scripted->signal();
    dialog.join();
    EXPECT_EQ(pin, L"1234");
}

// Every panel and question names the asking site in the catalogue's language, apart from the page's
// own texts; a save panel that adds to a file asks about adding, not replacing.
TEST_F(PanelsTest, EveryPanelNamesTheSiteInBothLanguages)
{
    for (const auto& [language, line] :
         {std::pair{Language::EN, std::string("Requested by the site: https://bank.example:8443")},
          std::pair{Language::RU, std::string("Запрашивает сайт: https://bank.example:8443")}}) {
        orvex_signer::localization().setLanguage(language);
        scripted->clearTranscript();
        toolkit::windowBackOff().clear();
        scripted->addPanelAnswers({s::cancel(), s::cancel(), s::cancel(), s::cancel(), s::no()});
        const std::string site = "https://bank.example:8443";
        selectFile(false, "Requested by the site: https://bank.ru", {}, "", "", false, false, site);
        selectFile(false, "T", {}, "a.txt", "", true, true, site);
        // four cancels in a row would hold the site back from the third on
        toolkit::windowBackOff().clear();
        selectFile(false, "T", {}, "a.txt", "", false, true, site, true);
        selectFolder("", "T", site);
        questionDialog("Allow?", "", site);
        const auto lines = scripted->transcript();
        ASSERT_EQ(lines.size(), 5u);
        for (const std::string& shown : lines)
            EXPECT_NE(shown.find(" site=\"" + line + "\" "), std::string::npos) << shown;
    }
}

// A proposed name never names a folder or a hidden file.
TEST(ProposedFileName, IsAVisibleFileNameOnly)
{
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {".bashrc", "bashrc"},
        {".bash_aliases", "bash_aliases"},
        {"...profile", "profile"},
        {".", ""},
        {"..", ""},
        {"...", ""},
        {"a/.b", "b"},
        {"/home/u/.config/autostart/x.desktop", "x.desktop"},
        {"dir/", ""},
        {"/", ""},
        {"", ""},
        {"x\0.bashrc"s, "x"},
        {"\0.bashrc"s, ""},
        {"report.final.pdf", "report.final.pdf"},
        {"a..b", "a..b"},
        {"выписка.txt", "выписка.txt"},
        {".выписка", "выписка"},
        {" .bashrc", " .bashrc"},
    };
    for (const auto& [name, proposed] : cases)
        EXPECT_EQ(proposedFileName(name), proposed) << name;
}

} // namespace
