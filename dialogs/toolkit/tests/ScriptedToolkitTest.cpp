/*
 * Runs small dialogs and panels against the scripted toolkit and checks three things: the
 * callbacks, the resulting widget state and the transcript. Steps and answers are queued before
 * the window or panel that uses them runs. SmallWindow supplies the common window and records what
 * its handlers receive.
 */
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace
{

using namespace toolkit;
namespace s = toolkit::scripted;

// A window with one field (id 3), a button (id 6) and a check box (id 8); the button stops the run.
struct SmallWindow {
    explicit SmallWindow(s::ScriptedToolkit& scripted) : window(scripted.createWindow(100, 50))
    {
        field = window->addWidget(3, WidgetKind::secureField, {0, 0, 10, 10}, true);
        button = window->addWidget(6, WidgetKind::button, {0, 20, 10, 10}, true);
        checkbox = window->addWidget(8, WidgetKind::checkbox, {0, 40, 10, 10}, true);
        window->setDefaultButton(button);
        // Typed steps go to the focused widget, and Return goes to the default button, so scripts
        // need no click first.
        window->focus(field);
    }
    void run()
    {
        // Every click is recorded, but only the button ends the run; a check box click lets the
        // script go on.
        window->runModal({[this](WidgetHandle h) {
                              clicks.push_back(h);
                              if (h == button)
                                  window->stopModal();
                          },
                          [this] {
                              closeRequests++;
                              window->stopModal();
                          }});
    }
    std::unique_ptr<DialogWindow> window;
    WidgetHandle field, button, checkbox;
    std::vector<WidgetHandle> clicks;
    int closeRequests = 0;
};

TEST(ScriptedToolkitTest, EditsLikeATextEntryAndShowsOnlyMasks)
{
    s::ScriptedToolkit scripted;
    // Typing leaves the cursor at 6 and two steps left bring it to 4, so backspace removes "d".
    // Home and delete remove "a", leaving "bcef". Selecting 1 to 3 covers "ce", which the paste
    // replaces to give "bXYZf", and "!" goes on the end.
    scripted.addWindowSteps({s::type("abcdef"), s::left(), s::left(), s::backspace(), s::home(), s::del(),
                             s::select(1, 3), s::paste("XYZ"), s::end(), s::type("!"), s::pressReturn()});
    SmallWindow w(scripted);
    w.run();
    EXPECT_EQ(w.window->fieldValue(w.field).view(), L"bXYZf!");
    EXPECT_EQ(w.clicks, std::vector<WidgetHandle>{w.button});
    // The transcript must not reveal typed text, not even the beginning of it.
    for (const std::string& line : scripted.transcript())
        EXPECT_EQ(line.find("abc"), std::string::npos) << line;
    EXPECT_EQ(scripted.transcript().back(), "modal stop");
}

TEST(ScriptedToolkitTest, ARunOutScriptFailsTheTestAndEndsAsACloseRequest)
{
    s::ScriptedToolkit scripted;
    scripted.addWindowSteps({s::type("1")});
    SmallWindow w(scripted);
    // The macro expects the failure and keeps it from failing this test. The run must still
    // return, which it does through the close handler.
    EXPECT_NONFATAL_FAILURE(w.run(), "ran out");
    EXPECT_EQ(w.closeRequests, 1);
}

TEST(ScriptedToolkitTest, HiddenOrDisabledWidgetsIgnoreClicks)
{
    s::ScriptedToolkit scripted;
    // Clicks on 8 tick and then untick the box. The click on 6 meets a disabled button, 42 names
    // no widget, and Escape has no cancel button to press, so only the close request ends the run.
    scripted.addWindowSteps(
        {s::click(8), s::click(6), s::click(42), s::click(8), s::pressEscape(), s::closeRequest()});
    SmallWindow w(scripted);
    w.window->setEnabled(w.button, false);
    w.run();
    EXPECT_EQ(w.clicks, (std::vector<WidgetHandle>{w.checkbox, w.checkbox}));
    EXPECT_FALSE(w.window->isChecked(w.checkbox));
    EXPECT_EQ(w.closeRequests, 1);
}

TEST(ScriptedToolkitTest, AWaitingWindowLetsAPanelOfAnotherThreadRun)
{
    s::ScriptedToolkit scripted;
    scripted.addWindowSteps({s::waitForSignal(), s::pressReturn()});
    scripted.addPanelAnswers({s::choose("/home/u/a.key")});
    std::thread dialog([&] {
        SmallWindow w(scripted);
        w.run();
    });
    // The panel opens only once the window is known to be waiting, which proves that the two
    // overlap. The signal then lets the window go on to Return and finish, so join can return.
    ASSERT_TRUE(scripted.waitUntilWaiting(std::chrono::seconds(10)));
    EXPECT_EQ(scripted.openPanel({"T", true, false, "", {"key"}}), "/home/u/a.key");
    scripted.signal();
    dialog.join();
    const auto lines = scripted.transcript();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "open panel title=\"T\" site=\"\" files=yes folders=no folder=\"\" types=[\"key\"] -> choose "
                        "\"/home/u/a.key\""),
              lines.end());
}

TEST(ScriptedToolkitTest, ARunOutPanelScriptFailsAndAnswersCancel)
{
    s::ScriptedToolkit scripted;
    // Starts non-empty so that the empty result can only have come from the call.
    std::string path = "x";
    EXPECT_NONFATAL_FAILURE(path = scripted.savePanel({"T", "n", ""}), "ran out");
    EXPECT_EQ(path, "");
}

} // namespace

namespace
{

// The three answers are used in the order of the calls. Quotes inside a message are escaped in the
// transcript, and a certificate appears by its size, not its bytes.
TEST(ScriptedToolkitTest, QuestionsCertificatesAndMessageBoxesAreRecorded)
{
    s::ScriptedToolkit scripted;
    scripted.addPanelAnswers({s::yes(), s::ok(), s::ok()});
    EXPECT_TRUE(scripted.askYesNo({"Allow \"x\"?", "/home/u", "Да", "Нет"}));
    scripted.showCertificate({{1, 2, 3}, "Certificate", "Requested by the site: https://bank.example", {}});
    scripted.messageBox("ORVEX Darezu", "Server started");
    EXPECT_EQ(
        scripted.transcript(),
        (std::vector<std::string>{
            "question site=\"\" message=\"Allow \\\"x\\\"?\" informative=\"/home/u\" buttons=\"Да\",\"Нет\" -> yes",
            "certificate viewer site=\"Requested by the site: https://bank.example\" title=\"Certificate\" 3 bytes -> OK",
            "message box title=\"ORVEX Darezu\" text=\"Server started\" -> OK"}));
}

} // namespace
