#pragma once

#include "dialogs/toolkit/Toolkit.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace toolkit::remote
{

// The dialog host installed beside the request process: <home>/Applications/ORVEX Darezu.app/Contents/MacOS.
std::string installedHostPath();

// The back-end that shows every window and panel in a dialog host process of its own, so that no window
// system library is loaded into the caller. A host that cannot start or finds no display gives the
// no-display answers: GuiInitError for a window, "" for a panel, "no" for a question.
class RemoteToolkit : public Toolkit
{
  public:
    // Returns once the descriptor has something to read or was hung up. A caller with a main loop of its
    // own keeps it running meanwhile, so that its windows are drawn and its timers tick while a panel is
    // up; without one the wait simply blocks.
    using AnswerWait = std::function<void(int fd)>;

    explicit RemoteToolkit(std::string hostPath, AnswerWait wait = {})
        : hostPath_(std::move(hostPath)), wait_(std::move(wait))
    {
    }

    const std::string& hostPath() const { return hostPath_; }

    std::unique_ptr<DialogWindow> createWindow(std::uint64_t width, std::uint64_t height) override;
    std::string openPanel(const OpenRequest& request) override;
    std::string savePanel(const SaveRequest& request) override;
    bool askYesNo(const Question& question) override;
    void showCertificate(const std::vector<std::uint8_t>& der) override;
    void messageBox(std::string_view title, std::string_view text) override;

  private:
    // Runs one panel in a host of its own; the answer's "result", or nothing when there is none.
    std::optional<nlohmann::json> runPanel(const nlohmann::json& request);

    std::string hostPath_;
    AnswerWait wait_;
};

} // namespace toolkit::remote
