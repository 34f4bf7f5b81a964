#pragma once

#include "dialogs/gtk/GtkDialogWindow.h"
#include "dialogs/toolkit/Toolkit.h"

namespace toolkit::gtk
{

// The widget name of the label that names the asking site in a panel or question.
inline constexpr char SITE_WIDGET_NAME[] = "orvex-site";
// The widget name of each label that shows a field of a certificate in the viewer.
inline constexpr char CERTIFICATE_FIELD_WIDGET_NAME[] = "orvex-certificate-field";

// The toolkit on GTK 3, for a process that has opened its display (gtk_init_check succeeded). Panels are
// GTK's file chooser and message dialogs and a viewer of the certificate's fields (read by GCR), each run modally and kept above.
class GtkToolkit : public Toolkit
{
  public:
    std::unique_ptr<DialogWindow> createWindow(std::uint64_t width, std::uint64_t height) override;
    std::unique_ptr<GtkDialogWindow> createGtkWindow(std::uint64_t width, std::uint64_t height);
    std::string openPanel(const OpenRequest& request) override;
    std::string savePanel(const SaveRequest& request) override;
    // The file choosers of the two panels, built but not run.
    static GtkWidget* openChooser(const OpenRequest& request);
    static GtkWidget* saveChooser(const SaveRequest& request);
    // The question's dialog, built but not run.
    static GtkWidget* questionDialog(const Question& question);
    bool askYesNo(const Question& question) override;
    Reply askQuestion(const Question& question) override;
    void showCertificate(const CertificateRequest& request) override;
    // The certificate's viewer with its close button, built but not run; null for bytes that are no
    // certificate.
    static GtkWidget* certificateViewer(const CertificateRequest& request);
    void messageBox(std::string_view title, std::string_view text) override;
};

} // namespace toolkit::gtk
