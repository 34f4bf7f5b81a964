#include "dialogs/window/tests/ScriptedDialogTest.h"

#include "dialogs/auth/AuthenticationDialogs.h"
#include "dialogs/toolkit/NoDisplayToolkit.h"
#include "dialogs/window/Panels.h"

#include <thread>

namespace
{

using PanelsTest = ScriptedDialogTest;

const std::vector<Filter> FILTERS{{"Keystore (*.dat)", "*.dat"}, {"All files", "*.*"}};

// The save panel gets the title, the proposed name, the folder and the overwrite flag.
TEST_F(PanelsTest, SavePanelRecordsItsArguments)
{
    scripted->addPanelAnswers({s::choose("/home/u/out.txt"), s::cancel()});
    EXPECT_EQ(selectFile(true, "Specify the file to save", FILTERS, "out.txt", "/home/u", true, true),
              "/home/u/out.txt");
    EXPECT_EQ(selectFile(false, "T", {}, "a.bin", "", false, true), "");
    EXPECT_EQ(scripted->transcript(),
              (std::vector<std::string>{
                  "save panel title=\"Specify the file to save\" name=\"out.txt\" folder=\"/home/u\" "
                  "overwrite-prompt=yes -> choose \"/home/u/out.txt\"",
                  "save panel title=\"T\" name=\"a.bin\" folder=\"\" overwrite-prompt=no -> cancel \"\""}));
}

// The open panel of selectFile takes neither the filters nor the folder nor the name.
TEST_F(PanelsTest, OpenPanelTakesTheTitleOnly)
{
    scripted->addPanelAnswers({s::choose("/home/u/keys.dat")});
    EXPECT_EQ(selectFile(true, "Select keystore", FILTERS, "name", "/home/u", true, false),
              "/home/u/keys.dat");
    EXPECT_EQ(
        scripted->transcript(),
        std::vector<std::string>{"open panel title=\"Select keystore\" files=yes folders=no folder=\"\" "
                                 "types=[] -> choose \"/home/u/keys.dat\""});
}

// A filter's type is the pattern after its first "."; a pattern without a dot is taken whole.
TEST_F(PanelsTest, FileDialogTypesFromPatterns)
{
    scripted->addPanelAnswers({s::cancel()});
    EXPECT_EQ(
        fileDialog(true, false, "T", "/tmp", {{"Archive", "*.tar.gz"}, {"Key", "*.key"}, {"Plain", "key"}}),
        "");
    EXPECT_EQ(scripted->transcript(),
              std::vector<std::string>{"open panel title=\"T\" files=yes folders=no folder=\"/tmp\" "
                                       "types=[\"tar.gz\",\"key\",\"key\"] -> cancel \"\""});
}

TEST_F(PanelsTest, FolderPanelChoosesFoldersFromTheStartFolder)
{
    scripted->addPanelAnswers({s::choose("/home/u/exchange")});
    EXPECT_EQ(selectFolder("/home/u", "Specify the folder for data exchange"), "/home/u/exchange");
    EXPECT_EQ(
        scripted->transcript(),
        std::vector<std::string>{"open panel title=\"Specify the folder for data exchange\" files=no "
                                 "folders=yes folder=\"/home/u\" types=[] -> choose \"/home/u/exchange\""});
}

// Texts end at their first NUL.
TEST_F(PanelsTest, TextsEndAtTheirFirstNul)
{
    using namespace std::string_literals;
    scripted->addPanelAnswers({s::cancel(), s::no()});
    selectFolder("/home/u\0/etc"s, "Title\0hidden"s);
    questionDialog("Allow?\0x"s, "Folder\0y"s);
    EXPECT_EQ(
        scripted->transcript(),
        (std::vector<std::string>{
            "open panel title=\"Title\" files=no folders=yes folder=\"/home/u\" types=[] -> cancel \"\"",
            "question message=\"Allow?\" informative=\"Folder\" buttons=\"Да\",\"Нет\" -> no"}));
}

TEST_F(PanelsTest, QuestionHasRussianButtonsAndAnswersTheFirst)
{
    scripted->addPanelAnswers({s::yes(), s::no()});
    EXPECT_TRUE(questionDialog("Allow access?", "/home/u"));
    EXPECT_FALSE(questionDialog("Allow access?", "/home/u"));
    EXPECT_EQ(lastLine("question"),
              "question message=\"Allow access?\" informative=\"/home/u\" buttons=\"Да\",\"Нет\" -> no");
}

TEST_F(PanelsTest, CertificateViewerGetsTheBytesAndNothingForEmptyBytes)
{
    scripted->addPanelAnswers({s::ok()});
    showCertificateInfo({0x30, 0x03, 0x02, 0x01, 0x00});
    showCertificateInfo({});
    EXPECT_EQ(scripted->transcript(), std::vector<std::string>{"certificate viewer 5 bytes -> OK"});
}

// Without a display each question answers "no" and each panel "".
TEST_F(PanelsTest, NoDisplayAnswersNoAndNothing)
{
    toolkit::install(std::make_shared<toolkit::NoDisplayToolkit>());
    EXPECT_EQ(selectFile(true, "T", FILTERS, "", "", false, false), "");
    EXPECT_EQ(selectFile(false, "T", FILTERS, "a.txt", "/tmp", true, true), "");
    EXPECT_EQ(selectFolder("/tmp", "T"), "");
    EXPECT_EQ(fileDialog(true, true, "T", "/tmp", FILTERS), "");
    EXPECT_FALSE(questionDialog("Allow?", "/tmp"));
    showCertificateInfo({0x30, 0x00});
    EXPECT_TRUE(scripted->transcript().empty());
}

// A panel of another thread runs while a PIN window waits for the user.
TEST_F(PanelsTest, APanelRunsWhileAnotherThreadsDialogIsOpen)
{
    scripted->addWindowSteps({s::type("1234"), s::waitForSignal(), s::pressReturn()});
    scripted->addPanelAnswers({s::choose("/home/u/x")});
    std::wstring pin;
    std::thread dialog([&] { pinDialog({"T", "T (1)"}, [&](std::wstring_view value) { pin = value; }); });
    ASSERT_TRUE(scripted->waitUntilWaiting(std::chrono::seconds(10)));
    EXPECT_EQ(selectFolder("", "T"), "/home/u/x");
    scripted->signal();
    dialog.join();
    EXPECT_EQ(pin, L"1234");
}

} // namespace
