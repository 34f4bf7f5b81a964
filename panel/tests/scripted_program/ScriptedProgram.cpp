// The panel program's scripted back-end (test support only). ORVEX_PANEL_SCRIPT names a file of
// steps, one a line:
//   tick | press ID | choose ID INDEX | tab ID INDEX | menu INDEX | answer yes|no|ok
//   wait PATH (until the file exists) | idle (until the main loop ends) | no-status-area (read at start)
//   installed-message-boxes (read at start: message boxes go to the installed dialog host)
// Signals reach the panel between steps and while waiting. After every step the window, menu and
// dialog state go to the file ORVEX_PANEL_STATE names (replaced whole, never seen half-written), after a
// first line "step N": the number of steps begun (a wait or idle counts from its start, the others once
// done), so a test can wait for the state a given step left rather than read an older one.
#include "dialogs/toolkit/scripted/ScriptedPanel.h"
#include "dialogs/toolkit/remote/RemoteToolkit.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"
#include "panel/src/app/ApplicationImp.h"
#include "panel/src/app/PanelBackEnd.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace toolkit::scripted;

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The scripted dialogs, but message boxes on the display through the installed dialog host.
class InstalledMessageBoxes : public toolkit::Toolkit
{
  public:
    explicit InstalledMessageBoxes(std::shared_ptr<ScriptedToolkit> scripted) : scripted_(std::move(scripted)) {}
    std::unique_ptr<toolkit::DialogWindow> createWindow(std::uint64_t width, std::uint64_t height) override
    {
        return scripted_->createWindow(width, height);
    }
    std::string openPanel(const toolkit::OpenRequest& request) override { return scripted_->openPanel(request); }
    std::string savePanel(const toolkit::SaveRequest& request) override { return scripted_->savePanel(request); }
    bool askYesNo(const toolkit::Question& question) override { return scripted_->askYesNo(question); }
    void showCertificate(const toolkit::CertificateRequest& request) override { scripted_->showCertificate(request); }
    void messageBox(std::string_view title, std::string_view text) override
    {
        toolkit::remote::RemoteToolkit(toolkit::remote::installedHostPath()).messageBox(title, text);
    }

  private:
    std::shared_ptr<ScriptedToolkit> scripted_;
};

class ProgramToolkit : public ScriptedPanelToolkit
{
  public:
    ProgramToolkit(std::vector<std::string> lines, std::string statePath, std::shared_ptr<ScriptedToolkit> dialogs)
        : lines_(std::move(lines)), statePath_(std::move(statePath)), dialogs_(std::move(dialogs))
    {
        for (const auto& line : lines_)
            if (line == "no-status-area")
                setStatusArea(false);
    }

    void runMainLoop() override
    {
        ended_ = false;
        writeState();
        while (!ended_ && next_ < lines_.size()) {
            takeSignals(std::chrono::milliseconds(0));
            if (!ended_)
                play(lines_[next_++]);
            writeState();
        }
    }

    void quitMainLoop() override
    {
        ended_ = true;
        ScriptedPanelToolkit::quitMainLoop();
    }

  private:
    void step(const PanelStep& step)
    {
        addSteps({step});
        ScriptedPanelToolkit::runMainLoop();
    }

    void play(const std::string& line)
    {
        std::istringstream words(line);
        std::string verb;
        int first = 0;
        int second = 0;
        words >> verb;
        if (verb == "tick")
            step(tick());
        else if (verb == "press" && words >> first)
            step(press(first));
        else if (verb == "choose" && words >> first >> second)
            step(chooseItem(first, second));
        else if (verb == "tab" && words >> first >> second)
            step(chooseTab(first, second));
        else if (verb == "menu" && words >> first)
            step(menuEntry(first));
        else if (verb == "answer") {
            std::string answer;
            words >> answer;
            dialogs_->addPanelAnswers({answer == "yes" ? yes() : answer == "ok" ? ok() : no()});
        } else if (verb == "wait") {
            const std::string path = line.substr(5);
            while (!ended_ && !std::filesystem::exists(path))
                takeSignals(std::chrono::milliseconds(50));
        } else if (verb == "idle") {
            while (!ended_)
                takeSignals(std::chrono::milliseconds(200));
        }
    }

    // Delivers the signals that arrived, waiting up to timeout for the first.
    void takeSignals(std::chrono::milliseconds timeout)
    {
        const sigset_t signals = ApplicationImp::handledSignals();
        timespec wait{static_cast<time_t>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000) * 1000000};
        for (;;) {
            const int received = ::sigtimedwait(&signals, nullptr, &wait);
            if (received <= 0)
                return;
            deliverSignal(received);
            writeState();
            wait = {0, 0};
        }
    }

    void writeState() const
    {
        if (statePath_.empty())
            return;
        std::ostringstream state;
        state << "step " << next_ << "\n";
        if (const auto* shown = window()) {
            state << "visible " << shown->isVisible() << "\n";
            for (const auto& widget : shown->widgets())
                state << "widget " << widget.id << " enabled=" << widget.enabled << " hidden=" << widget.hidden
                      << " text=" << widget.text << "\n";
        }
        if (const auto* item = statusItem())
            state << "menu-enabled " << item->enabled() << "\n";
        for (const auto& title : menuTitles())
            state << "menu " << title << "\n";
        for (const auto& line : dialogs_->transcript())
            state << "dialog " << line << "\n";
        const std::string temporary = statePath_ + ".new";
        std::ofstream(temporary) << state.str();
        std::rename(temporary.c_str(), statePath_.c_str());
    }

    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    bool ended_ = false;
    std::string statePath_;
    std::shared_ptr<ScriptedToolkit> dialogs_;
};

} // namespace

std::shared_ptr<toolkit::PanelToolkit> createPanelToolkit()
{
    const std::string script = environment("ORVEX_PANEL_SCRIPT");
    if (script.empty())
        return nullptr;
    std::vector<std::string> lines;
    std::ifstream file(script);
    for (std::string line; std::getline(file, line);)
        if (!line.empty())
            lines.push_back(line);
    auto dialogs = std::make_shared<ScriptedToolkit>();
    if (std::find(lines.begin(), lines.end(), "installed-message-boxes") != lines.end())
        toolkit::install(std::make_shared<InstalledMessageBoxes>(dialogs));
    else
        toolkit::install(dialogs);
    return std::make_shared<ProgramToolkit>(std::move(lines), environment("ORVEX_PANEL_STATE"), dialogs);
}
