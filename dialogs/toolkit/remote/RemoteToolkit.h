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
// no-display answers: GuiInitError for a window, WindowGone for a panel or question (whose callers
// answer "" or "no"). A host that ends without an answer (it was ended or died) raises WindowGone out
// of the window or panel it showed.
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
    Reply askQuestion(const Question& question) override;
    void showCertificate(const CertificateRequest& request) override;
    void messageBox(std::string_view title, std::string_view text) override;

  private:
    // Runs one panel in a host of its own; the answer's "result", or nothing when it holds none;
    // WindowGone when no host could start or it ended without answering.
    std::optional<nlohmann::json> runPanel(const nlohmann::json& request);

    std::string hostPath_;
    AnswerWait wait_;
};

} // namespace toolkit::remote
