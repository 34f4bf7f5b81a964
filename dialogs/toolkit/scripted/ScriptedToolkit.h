#pragma once

#include "dialogs/toolkit/SecureFieldStorage.h"
#include "dialogs/toolkit/Toolkit.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// A back-end for tests (never linked into a shipped program): windows play a script of user events and
// panels take scripted answers, while every change of what the screen would show goes to a transcript.
// The transcript holds what a screen shows (masks, or the typed text only while a field is plain),
// never a field's storage. A script that runs out while a window is open fails the running test and
// ends the window as a close request, so nothing waits forever.
namespace toolkit::scripted
{

// One user action in an open window.
struct WindowStep {
    enum class Kind {
        type,  // each character typed in turn into the focused field
        paste, // the whole text inserted as one edit
        backspace,
        del,
        left,
        right,
        home,
        end,
        select, // selects [from, to) of the focused field; the cursor goes to `to`
        selectAll,
        click, // the widget with this id
        pressReturn,
        pressEscape,
        closeRequest,
        waitForSignal, // blocks until the test calls ScriptedToolkit::signal
    };
    Kind kind;
    std::string text;
    int id = 0;
    std::size_t from = 0;
    std::size_t to = 0;
};

WindowStep type(std::string utf8);
WindowStep paste(std::string utf8);
WindowStep backspace();
WindowStep del();
WindowStep left();
WindowStep right();
WindowStep home();
WindowStep end();
WindowStep select(std::size_t from, std::size_t to);
WindowStep selectAll();
WindowStep click(int id);
WindowStep pressReturn();
WindowStep pressEscape();
WindowStep closeRequest();
WindowStep waitForSignal();

// The user's answer to one panel, question or message box.
struct PanelAnswer {
    enum class Kind { choose, cancel, yes, no, ok };
    Kind kind;
    std::string path;
};

PanelAnswer choose(std::string path);
PanelAnswer cancel();
PanelAnswer yes();
PanelAnswer no();
PanelAnswer ok();

class ScriptedWindow;

class ScriptedToolkit : public Toolkit
{
  public:
    // A fresh back-end plays a fresh user: no site is held back for the cancels of earlier scripts.
    ScriptedToolkit();

    // Appended to what is left of the scripts.
    void addWindowSteps(const std::vector<WindowStep>& steps);
    void addPanelAnswers(const std::vector<PanelAnswer>& answers);

    // Releases one waitForSignal step, now or when it is reached.
    void signal();
    // True once a window has reached a waitForSignal step that no signal has released yet.
    bool waitUntilWaiting(std::chrono::milliseconds timeout);

    std::vector<std::string> transcript() const;
    void clearTranscript();
    std::size_t windowStepsLeft() const;
    std::size_t panelAnswersLeft() const;
    std::size_t windowsCreated() const;

    std::unique_ptr<DialogWindow> createWindow(std::uint64_t width, std::uint64_t height) override;
    std::string openPanel(const OpenRequest& request) override;
    std::string savePanel(const SaveRequest& request) override;
    bool askYesNo(const Question& question) override;
    Reply askQuestion(const Question& question) override;
    void showCertificate(const CertificateRequest& request) override;
    void messageBox(std::string_view title, std::string_view text) override;

  private:
    friend class ScriptedWindow;

    void record(std::string line);
    // The next window step, or false when the script has run out; a wait step blocks here.
    bool nextWindowStep(WindowStep& step);
    PanelAnswer nextPanelAnswer(std::string_view panel);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> transcript_;
    std::deque<WindowStep> windowSteps_;
    std::deque<PanelAnswer> panelAnswers_;
    std::size_t signals_ = 0;
    bool waiting_ = false;
    std::size_t windowsCreated_ = 0;
};

// Quotes a text for the transcript (backslash and double quote escaped).
std::string inQuotes(std::string_view text);

} // namespace toolkit::scripted
