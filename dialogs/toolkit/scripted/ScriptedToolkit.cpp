/*
 * Feeds scripted input to dialogs and logs what they would show. Tests queue window steps and
 * panel answers; a window takes steps through nextWindowStep, while each panel call takes one
 * answer through nextPanelAnswer, records a line with the request and the answer, and returns the
 * matching result. One mutex guards the queues, the transcript and the counters, so a test thread
 * can add input or signal while another thread sits in a window. The mutex is not recursive:
 * record and the other locking methods must be called without it held.
 */
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"

#include "dialogs/toolkit/WindowBackOff.h"

#include "dialogs/toolkit/scripted/ScriptedWindow.h"

#include <gtest/gtest.h>

namespace toolkit::scripted
{
namespace
{

// How long a waitForSignal step waits before it fails the test instead of hanging.
constexpr std::chrono::seconds SIGNAL_LIMIT{30};

// Builds a step that needs no data; id, from and to keep their default of 0.
WindowStep step(WindowStep::Kind kind)
{
    return WindowStep{kind, {}};
}

// The switch has no default, so "?" comes back only for a value outside the enumerators.
const char* answerName(PanelAnswer::Kind kind)
{
    switch (kind) {
    case PanelAnswer::Kind::choose:
        return "choose";
    case PanelAnswer::Kind::cancel:
        return "cancel";
    case PanelAnswer::Kind::yes:
        return "yes";
    case PanelAnswer::Kind::no:
        return "no";
    case PanelAnswer::Kind::ok:
        return "OK";
    }
    return "?";
}

std::string yesNo(bool value)
{
    return value ? "yes" : "no";
}

} // namespace

WindowStep type(std::string utf8)
{
    return WindowStep{WindowStep::Kind::type, std::move(utf8)};
}
WindowStep paste(std::string utf8)
{
    return WindowStep{WindowStep::Kind::paste, std::move(utf8)};
}
WindowStep backspace()
{
    return step(WindowStep::Kind::backspace);
}
WindowStep del()
{
    return step(WindowStep::Kind::del);
}
WindowStep left()
{
    return step(WindowStep::Kind::left);
}
WindowStep right()
{
    return step(WindowStep::Kind::right);
}
WindowStep home()
{
    return step(WindowStep::Kind::home);
}
WindowStep end()
{
    return step(WindowStep::Kind::end);
}
// The empty text and the 0 fill the text and id fields, since the initialiser goes by position.
// The range is half open: select(2, 5) covers characters 2, 3 and 4.
WindowStep select(std::size_t from, std::size_t to)
{
    return WindowStep{WindowStep::Kind::select, {}, 0, from, to};
}
WindowStep selectAll()
{
    return step(WindowStep::Kind::selectAll);
}
WindowStep click(int id)
{
    return WindowStep{WindowStep::Kind::click, {}, id};
}
WindowStep pressReturn()
{
    return step(WindowStep::Kind::pressReturn);
}
WindowStep pressEscape()
{
    return step(WindowStep::Kind::pressEscape);
}
WindowStep closeRequest()
{
    return step(WindowStep::Kind::closeRequest);
}
WindowStep waitForSignal()
{
    return step(WindowStep::Kind::waitForSignal);
}

PanelAnswer choose(std::string path)
{
    return PanelAnswer{PanelAnswer::Kind::choose, std::move(path)};
}
PanelAnswer cancel()
{
    return PanelAnswer{PanelAnswer::Kind::cancel, {}};
}
PanelAnswer yes()
{
    return PanelAnswer{PanelAnswer::Kind::yes, {}};
}
PanelAnswer no()
{
    return PanelAnswer{PanelAnswer::Kind::no, {}};
}
PanelAnswer ok()
{
    return PanelAnswer{PanelAnswer::Kind::ok, {}};
}

// Escaping keeps a quote inside the text from looking like its end: a"b becomes "a\"b". Other
// characters, line breaks included, pass through unchanged.
std::string inQuotes(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

ScriptedToolkit::ScriptedToolkit()
{
    // The back-off state lives outside this object, so it would otherwise carry over from one
    // toolkit to the next.
    windowBackOff().clear();
}

// Nobody is woken here, because a window that finds the queue empty does not wait for more. Steps
// have to be queued before the running script is used up.
void ScriptedToolkit::addWindowSteps(const std::vector<WindowStep>& steps)
{
    const std::lock_guard lock(mutex_);
    windowSteps_.insert(windowSteps_.end(), steps.begin(), steps.end());
}

void ScriptedToolkit::addPanelAnswers(const std::vector<PanelAnswer>& answers)
{
    const std::lock_guard lock(mutex_);
    panelAnswers_.insert(panelAnswers_.end(), answers.begin(), answers.end());
}

void ScriptedToolkit::signal()
{
    const std::lock_guard lock(mutex_);
    // Signals are counted, not flagged: two calls made before any wait step is reached release two
    // wait steps.
    ++signals_;
    // The same condition variable serves waiting windows and waitUntilWaiting, so all waiters are
    // woken and each checks its own condition.
    changed_.notify_all();
}

bool ScriptedToolkit::waitUntilWaiting(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The result is the value of waiting_ when the wait ends, so a timeout gives false. A wait
    // step whose signal was already counted passes without giving up the lock and is not seen
    // here.
    return changed_.wait_for(lock, timeout, [this] { return waiting_; });
}

std::vector<std::string> ScriptedToolkit::transcript() const
{
    const std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller can go through it while a window keeps
    // recording.
    return transcript_;
}

void ScriptedToolkit::clearTranscript()
{
    const std::lock_guard lock(mutex_);
    transcript_.clear();
}

std::size_t ScriptedToolkit::windowStepsLeft() const
{
    const std::lock_guard lock(mutex_);
    return windowSteps_.size();
}

std::size_t ScriptedToolkit::panelAnswersLeft() const
{
    const std::lock_guard lock(mutex_);
    return panelAnswers_.size();
}

std::size_t ScriptedToolkit::windowsCreated() const
{
    const std::lock_guard lock(mutex_);
    return windowsCreated_;
}

void ScriptedToolkit::record(std::string line)
{
    const std::lock_guard lock(mutex_);
    transcript_.push_back(std::move(line));
}

// Takes the front step off the queue and hands it to ScriptedWindow::runModal. On false, step is
// left untouched.
bool ScriptedToolkit::nextWindowStep(WindowStep& step)
{
    std::unique_lock lock(mutex_);
    if (windowSteps_.empty())
        return false;
    step = windowSteps_.front();
    windowSteps_.pop_front();
    if (step.kind != WindowStep::Kind::waitForSignal)
        return true;
    // Written straight to transcript_, because record would lock the mutex already held here.
    transcript_.push_back("> wait for signal");
    waiting_ = true;
    changed_.notify_all();
    // The wait gives up the mutex while it blocks, which lets signal and waitUntilWaiting get in.
    // A signal counted earlier satisfies the condition at once.
    const bool released = changed_.wait_for(lock, SIGNAL_LIMIT, [this] { return signals_ > 0; });
    waiting_ = false;
    if (!released) {
        // The lock is dropped so that the failure is reported without holding it.
        lock.unlock();
        ADD_FAILURE() << "no signal came for a waiting window";
        // After a timeout the test has failed, but the step counts as played and the window goes
        // on with the next one.
        return true;
    }
    // Uses up one signal, so that a later wait step needs its own.
    --signals_;
    transcript_.push_back("> signalled");
    return true;
}

// The argument only names the panel in the failure text. An empty queue fails the test and yields
// a cancel, so the calling panel still gets an answer and does not block.
PanelAnswer ScriptedToolkit::nextPanelAnswer(std::string_view panel)
{
    std::unique_lock lock(mutex_);
    if (panelAnswers_.empty()) {
        lock.unlock();
        ADD_FAILURE() << "the panel script ran out at a " << panel;
        return cancel();
    }
    PanelAnswer answer = panelAnswers_.front();
    panelAnswers_.pop_front();
    return answer;
}

std::unique_ptr<DialogWindow> ScriptedToolkit::createWindow(std::uint64_t width, std::uint64_t height)
{
    {
        // The inner block frees the mutex before the window is built, since the window's
        // constructor calls record, which locks it again. Without the block this would deadlock.
        const std::lock_guard lock(mutex_);
        ++windowsCreated_;
    }
    return std::make_unique<ScriptedWindow>(*this, width, height);
}

std::string ScriptedToolkit::openPanel(const OpenRequest& request)
{
    // The comma goes before each type but the first, so types a and b give "a","b".
    std::string types;
    for (const std::string& type : request.types)
        types += (types.empty() ? "" : ",") + inQuotes(type);
    const PanelAnswer answer = nextPanelAnswer("open panel");
    // Only a choose answer carries its path through. Any other kind gives an empty path, and one
    // that is not cancel also fails the test, yet the line is still recorded.
    const std::string path = answer.kind == PanelAnswer::Kind::choose ? answer.path : std::string();
    if (answer.kind != PanelAnswer::Kind::choose && answer.kind != PanelAnswer::Kind::cancel)
        ADD_FAILURE() << "an open panel cannot be answered " << answerName(answer.kind);
    record("open panel title=" + inQuotes(request.title) + " site=" + inQuotes(request.site) + " files=" + yesNo(request.files) +
           " folders=" + yesNo(request.folders) + " folder=" + inQuotes(request.startFolder) + " types=[" +
           types + "] -> " + answerName(answer.kind) + " " + inQuotes(path));
    return path;
}

std::string ScriptedToolkit::savePanel(const SaveRequest& request)
{
    const PanelAnswer answer = nextPanelAnswer("save panel");
    const std::string path = answer.kind == PanelAnswer::Kind::choose ? answer.path : std::string();
    if (answer.kind != PanelAnswer::Kind::choose && answer.kind != PanelAnswer::Kind::cancel)
        ADD_FAILURE() << "a save panel cannot be answered " << answerName(answer.kind);
    record("save panel title=" + inQuotes(request.title) + " site=" + inQuotes(request.site) +
           " name=" + inQuotes(request.defaultName) + " folder=" + inQuotes(request.startFolder) + " -> " +
           answerName(answer.kind) + " " + inQuotes(path));
    return path;
}

bool ScriptedToolkit::askYesNo(const Question& question)
{
    // Closing the question counts as no here; askQuestion keeps the two apart.
    return askQuestion(question) == Reply::yes;
}

// A cancel plays the user closing the question without either button.
Toolkit::Reply ScriptedToolkit::askQuestion(const Question& question)
{
    const PanelAnswer answer = nextPanelAnswer("question");
    if (answer.kind != PanelAnswer::Kind::yes && answer.kind != PanelAnswer::Kind::no &&
        answer.kind != PanelAnswer::Kind::cancel)
        ADD_FAILURE() << "a question cannot be answered " << answerName(answer.kind);
    record("question site=" + inQuotes(question.site) + " message=" + inQuotes(question.message) +
           " informative=" + inQuotes(question.informative) + " buttons=" + inQuotes(question.yesText) + "," +
           inQuotes(question.noText) + " -> " + answerName(answer.kind));
    if (answer.kind == PanelAnswer::Kind::yes)
        return Reply::yes;
    // An answer of the wrong kind, such as ok, has failed the test above and is then treated as
    // closed.
    return answer.kind == PanelAnswer::Kind::no ? Reply::no : Reply::closed;
}

void ScriptedToolkit::showCertificate(const CertificateRequest& request)
{
    // Only ok fits here, so when the answers have run out the substituted cancel reports a second
    // failure.
    const PanelAnswer answer = nextPanelAnswer("certificate viewer");
    if (answer.kind != PanelAnswer::Kind::ok)
        ADD_FAILURE() << "a certificate viewer cannot be answered " << answerName(answer.kind);
    // The certificate appears by its size alone, not its content.
    record("certificate viewer site=" + inQuotes(request.site) + " title=" + inQuotes(request.title) + " " +
           std::to_string(request.der.size()) + " bytes -> " + answerName(answer.kind));
}

void ScriptedToolkit::messageBox(std::string_view title, std::string_view text)
{
    const PanelAnswer answer = nextPanelAnswer("message box");
    if (answer.kind != PanelAnswer::Kind::ok)
        ADD_FAILURE() << "a message box cannot be answered " << answerName(answer.kind);
    record("message box title=" + inQuotes(title) + " text=" + inQuotes(text) + " -> " +
           answerName(answer.kind));
}

} // namespace toolkit::scripted
