/*
 * Checks how layout tables become windows. The built-in layouts are compared line by line with
 * stored transcripts, while small hand-made JSON layouts probe the failures. Those fall into two
 * stages: a layout that cannot be read fails before a window exists, whereas one lacking a
 * required widget fails after building, and the window must still be closed. The transcript tells
 * the two stages apart.
 */
#include "dialogs/window/tests/ScriptedDialogTest.h"

#include "dialogs/toolkit/WindowBackOff.h"

#include "dialogs/window/AuthenticationWindows.h"
#include "dialogs/window/DialogDataTable.h"
#include "dialogs/window/DialogWindow.h"

#include "base/errors/CommandErrors.h"
#include "provider/errors/ProviderErrors.h"

#include <fstream>
#include <stdexcept>

namespace
{

// Carries a site, unlike the token of the authentication tests, so cancelled windows count against
// that site in the back-off.
const AuthenticationInfo TOKEN{"Token 1", "Token 1 (0123)", "https://bank.example"};

// GOLDEN_DIR has to be defined by the build. A file that cannot be opened is reported by name and
// gives an empty list, so the comparison that follows fails too. A newline at the end of the file
// adds no extra line.
std::vector<std::string> goldenLines(const std::string& name)
{
    std::ifstream file(std::string(GOLDEN_DIR) + "/" + name);
    EXPECT_TRUE(file) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// Only cancelling does anything; the other two handlers are empty because these tests never
// confirm a window.
const DialogHandlers CANCEL_ONLY{clickedCancelButton, [] {}, [] {}};

using LayoutTest = ScriptedDialogTest;

// Each window as its layout table describes it, built in the layout's order, with the focus in the first
// field it has, and closed by Escape.
TEST_F(LayoutTest, SixLayoutsMatchTheirGoldenTranscripts)
{
    struct Case {
        DIALOG_TYPE type;
        Language language;
        const char* golden;
    };
    // Only the PIN login is compared in both languages; the other five are compared in English.
    for (const Case& c :
         {Case{loginPin, Language::EN, "loginPin.en.txt"}, Case{loginPin, Language::RU, "loginPin.ru.txt"},
          Case{loginPassword, Language::EN, "loginPassword.en.txt"},
          Case{changePin, Language::EN, "changePin.en.txt"},
          Case{changePassword, Language::EN, "changePassword.en.txt"},
          Case{setPin, Language::EN, "setPin.en.txt"},
          Case{setPassword, Language::EN, "setPassword.en.txt"}}) {
        SCOPED_TRACE(c.golden);
        // every layout cancelled in a row would hold the site back from the third on
        toolkit::windowBackOff().clear();
        orvex_signer::localization().setLanguage(c.language);
        scripted->clearTranscript();
        scripted->addWindowSteps({s::pressEscape()});
        EXPECT_THROW(login::dialog(c.type, TOKEN, {}, {}, "canceled"), FunctionCanceled);
        EXPECT_EQ(scripted->transcript(), goldenLines(c.golden));
    }
}

// Wraps the widgets as the whole table, with loginPin as its only dialog, so callers must ask for
// that type. A braced list of name and value pairs becomes a JSON object, which is why callers
// that need a list of widgets write json::array.
nlohmann::json testLayout(const nlohmann::json& widgets)
{
    return {{"loginPin", {{"size", {{"x", 100}, {"y", 50}}}, {"widgets", widgets}}}};
}

// A layout that cannot be read fails before any window is built.
TEST_F(LayoutTest, UnreadableLayoutsFailBeforeAnyWindow)
{
    // The first widget has a known type and only the second is wrong. That no window is created
    // shows that the whole list is read before building begins.
    const nlohmann::json unknownType = testLayout(
        nlohmann::json::array({{{"id", 1}, {"type", 0}, {"position", {{"x", 1}}}, {"size", {{"x", 1}}}},
                               {{"id", 3}, {"type", 5}, {"position", {{"x", 1}}}, {"size", {{"x", 1}}}}}));
    try {
        showDialog(loginPin, TOKEN, CANCEL_ONLY, unknownType);
        FAIL() << "an unknown widget type was built";
    } catch (const GuiInitError& e) {
        EXPECT_EQ(e.code(), 400);
        EXPECT_STREQ(e.what(), "GUI initialization error");
    }

    try {
        showDialog(loginPin, TOKEN, CANCEL_ONLY, testLayout({{"id", 1}}));
        FAIL() << "widgets that are not an array were read";
    } catch (const nlohmann::json::type_error& e) {
        // 302 is the library's number for a value of the wrong JSON type, here an object where an
        // array is expected.
        EXPECT_EQ(e.id, 302);
    }
    // This widget has neither an id nor a position. The library's out_of_range is not derived from
    // std::out_of_range, which the unknown dialog type below raises, so the two checks are not
    // interchangeable.
    EXPECT_THROW(showDialog(loginPin, TOKEN, CANCEL_ONLY,
                            testLayout(nlohmann::json::array({{{"type", 0}, {"size", {{"x", 1}}}}}))),
                 nlohmann::json::out_of_range);
    EXPECT_THROW(showDialog(static_cast<DIALOG_TYPE>(6), TOKEN, CANCEL_ONLY), std::out_of_range);
    EXPECT_EQ(scripted->windowsCreated(), 0u);
    EXPECT_TRUE(scripted->transcript().empty());
}

// A layout without the subject label is built, then refused before the run; the window is closed.
TEST_F(LayoutTest, MissingSubjectLabelFailsBeforeTheRun)
{
    const nlohmann::json noSubject = testLayout(nlohmann::json::array({{{"id", 3},
                                                                        {"type", 1},
                                                                        {"visible", true},
                                                                        {"position", {{"x", 1}, {"y", 2}}},
                                                                        {"size", {{"x", 3}}}}}));
    EXPECT_THROW(showDialog(loginPin, TOKEN, CANCEL_ONLY, noSubject), std::out_of_range);
    // "#0" counts widgets in the order they are added and is separate from the layout's id, here
    // 3. The size gives only a width, so the height is read as 0. The closing line must come even
    // though the call ends in an exception.
    EXPECT_EQ(scripted->transcript(),
              (std::vector<std::string>{"window 100x50", "add #0 secure-field id=3 frame=1,2,3x0 visible",
                                        "#0 font \"Times New Roman\" 13", "#0 enabled", "focus #0",
                                        "#0 max length 160", "#0 holds a PIN", "window closed"}));
}

// Goes through the id table rather than a list of its own, so a dialog added there is checked for
// widgets without a change here.
TEST_F(LayoutTest, BuiltInTableHasEveryDialog)
{
    for (const auto& [type, id] : DIALOG_ID_TABLE) {
        const DialogData data = getDialogData(dialogDataTable(), type);
        EXPECT_FALSE(data.widgets.empty()) << id;
    }
}

} // namespace
