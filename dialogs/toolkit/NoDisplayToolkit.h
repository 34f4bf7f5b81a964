#pragma once

#include "dialogs/toolkit/Toolkit.h"

namespace toolkit
{

// The back-end of a process without a display. No window can be built, so an authentication dialog
// fails with GuiInitError instead of pretending the user cancelled; questions, file and folder panels
// and the certificate viewer raise WindowGone (nobody answered: their callers answer "no" or as
// cancelled, and count no cancel of the user's), and a message box is written to standard error.
class NoDisplayToolkit : public Toolkit
{
  public:
    std::unique_ptr<DialogWindow> createWindow(std::uint64_t width, std::uint64_t height) override;
    std::string openPanel(const OpenRequest& request) override;
    std::string savePanel(const SaveRequest& request) override;
    bool askYesNo(const Question& question) override;
    void showCertificate(const CertificateRequest& request) override;
    void messageBox(std::string_view title, std::string_view text) override;
};

} // namespace toolkit
