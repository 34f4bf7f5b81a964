#pragma once

#include "provider/types/SecretText.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What the dialogs need of a window system: one modal window made of labelled widgets, the file, folder,
// question and certificate panels, and a message box. Every text crosses as UTF-8 plain text, never as
// markup. A back-end serves one call at a time per thread; a panel may run on one thread while a
// window runs on another.
namespace toolkit
{

enum class WidgetKind { label, secureField, button, image, checkbox };

// The kind's name in transcripts and layout reports.
inline const char* kindName(WidgetKind kind)
{
    switch (kind) {
    case WidgetKind::label:
        return "label";
    case WidgetKind::secureField:
        return "secure-field";
    case WidgetKind::button:
        return "button";
    case WidgetKind::image:
        return "image";
    case WidgetKind::checkbox:
        return "checkbox";
    }
    return "?";
}

// A widget's place in the window's content area: lower-left corner (y counted upwards) and size, in
// points.
struct Frame {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// What a secure field holds: input methods and on-screen keyboards are told, so that none learns,
// suggests or shows it.
enum class SecretKind { password, pin };

struct Font {
    std::string name;
    std::uint64_t height = 0;
};

// Names a widget of one window: its place in creation order.
using WidgetHandle = std::size_t;

// The user's actions during a modal run, handed over on the thread that runs it.
struct WindowEvents {
    // A button was pressed (Return presses the default button, Escape the cancel button) or a check box
    // was toggled.
    std::function<void(WidgetHandle)> clicked;
    // The window system asked to close the window.
    std::function<void()> closeRequested;
};

// A window or panel that ended without any answer of the user's: whatever showed it was ended (the
// request's connection went away, its time ran out) or died. Callers answer as cancelled, but such a
// window is not the user's cancel.
class WindowGone : public std::runtime_error
{
  public:
    WindowGone() : std::runtime_error("the window ended without an answer") {}
};

// A modal window with a title bar only, centred, at a fixed content size. Closed at destruction.
class DialogWindow
{
  public:
    virtual ~DialogWindow() = default;

    virtual WidgetHandle addWidget(int id, WidgetKind kind, const Frame& frame, bool visible) = 0;
    virtual void setText(WidgetHandle widget, std::string_view utf8) = 0;
    virtual void setFont(WidgetHandle widget, const Font& font) = 0;
    virtual void setImage(WidgetHandle widget, const std::vector<std::uint8_t>& png) = 0;
    virtual void setHidden(WidgetHandle widget, bool hidden) = 0;
    virtual void setEnabled(WidgetHandle widget, bool enabled) = 0;
    // Red text, centred: the look of an error line.
    virtual void setErrorStyle(WidgetHandle widget) = 0;
    // The button that Return presses, and the one that Escape presses.
    virtual void setDefaultButton(WidgetHandle button) = 0;
    virtual void setCancelButton(WidgetHandle button) = 0;
    virtual void focus(WidgetHandle widget) = 0;
    virtual bool isChecked(WidgetHandle checkbox) const = 0;

    // Secure fields keep the typed text apart from what they show (see SecureFieldStorage). An edit that
    // would make the text longer than the limit is refused whole.
    virtual void setMaxLength(WidgetHandle field, std::size_t length) = 0;
    virtual void setSecretKind(WidgetHandle field, SecretKind kind) = 0;
    // Masked: one "●" per character; plain: the typed text itself.
    virtual void setMasked(WidgetHandle field, bool masked) = 0;
    virtual void clearField(WidgetHandle field) = 0;
    virtual SecretWString fieldValue(WidgetHandle field) const = 0;

    // Hands the user's events to the handlers until one of them calls stopModal; WindowGone when the
    // window ends otherwise.
    virtual void runModal(const WindowEvents& events) = 0;
    virtual void stopModal() = 0;
    virtual void close() = 0;
};

// A panel choosing one existing file or folder.
struct OpenRequest {
    std::string title;
    bool files = true;
    bool folders = false;
    // Empty: the user's Downloads folder, else the home folder; never the process's working folder.
    std::string startFolder;
    // File types (name endings without the dot); empty: any file.
    std::vector<std::string> types;
    // The line naming the site that asks, shown apart from the title (which the site chooses).
    std::string site;
};

// A panel choosing a file name to save under. It asks nothing about a file that exists: the caller asks
// its own question (one that names the site and holds its input back), so no window of the toolkit's own
// can take a key the page timed.
struct SaveRequest {
    std::string title;
    std::string defaultName;
    // As for OpenRequest.
    std::string startFolder;
    // As for OpenRequest.
    std::string site;
};

// A question with two answers; the first button is "yes", the second ("no") the default.
struct Question {
    std::string message;
    std::string informative;
    std::string yesText;
    std::string noText;
    std::string site;
};

// The certificate viewer: the certificate's fields, each under a caption in the service's own words, the
// fields shown as the certificate's data (escaped), never as the window's heading.
struct CertificateRequest {
    std::vector<std::uint8_t> der;
    std::string title;
    // As for OpenRequest.
    std::string site;
    // The captions of the subject, the issuer, the start and the end of validity, the serial number and
    // the SHA-256 fingerprint, in this order.
    std::vector<std::string> captions;
};

class Toolkit
{
  public:
    virtual ~Toolkit() = default;

    // A window of the given content size; GuiInitError when none can be built.
    virtual std::unique_ptr<DialogWindow> createWindow(std::uint64_t width, std::uint64_t height) = 0;
    // The chosen path, empty when the user cancelled. Panels, questions and the viewer raise WindowGone
    // when they ended without the user's answer or could not show at all (no display).
    virtual std::string openPanel(const OpenRequest& request) = 0;
    virtual std::string savePanel(const SaveRequest& request) = 0;
    // True for the first button.
    virtual bool askYesNo(const Question& question) = 0;
    // What the user did with the question: either button, or closed it without choosing one (Escape, the
    // window's close button). Back-ends that cannot tell a close from "no" answer with the buttons only.
    enum class Reply { yes, no, closed };
    virtual Reply askQuestion(const Question& question)
    {
        return askYesNo(question) ? Reply::yes : Reply::no;
    }
    virtual void showCertificate(const CertificateRequest& request) = 0;
    virtual void messageBox(std::string_view title, std::string_view text) = 0;
};

// The back-end in use: the one a test installed, else the dialog host installed beside the request
// process, which gives the no-display answers for each window or panel when no display opens.
std::shared_ptr<Toolkit> current();

// Puts a back-end in place of the current one (test support); null goes back to choosing at next use.
void install(std::shared_ptr<Toolkit> toolkit);

} // namespace toolkit
