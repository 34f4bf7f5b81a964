/*
 * Declares a dialog window that needs no screen: each widget is a record in a vector, and steps of
 * the toolkit's script stand in for the user during a modal run. Widgets are added and given their
 * roles first; runModal then plays steps against them and reports clicks and close requests
 * through the caller's events, whose handlers may call stopModal to end the run.
 */
#pragma once

#include "dialogs/toolkit/SecureFieldStorage.h"
#include "dialogs/toolkit/Toolkit.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"

#include <string>
#include <vector>

namespace toolkit::scripted
{

// A window of the scripted back-end: widgets as plain records, secure fields edited as a text entry
// would edit them (cursor, selection, one replacement per edit), the modal run fed from the script.
class ScriptedWindow : public DialogWindow
{
  public:
    ScriptedWindow(ScriptedToolkit& toolkit, std::uint64_t width, std::uint64_t height);
    ~ScriptedWindow() override;

    WidgetHandle addWidget(int id, WidgetKind kind, const Frame& frame, bool visible) override;
    void setText(WidgetHandle widget, std::string_view utf8) override;
    void setFont(WidgetHandle widget, const Font& font) override;
    void setImage(WidgetHandle widget, const std::vector<std::uint8_t>& png) override;
    void setHidden(WidgetHandle widget, bool hidden) override;
    void setEnabled(WidgetHandle widget, bool enabled) override;
    void setErrorStyle(WidgetHandle widget) override;
    void setDefaultButton(WidgetHandle button) override;
    void setCancelButton(WidgetHandle button) override;
    void focus(WidgetHandle widget) override;
    bool isChecked(WidgetHandle checkbox) const override;
    void setMaxLength(WidgetHandle field, std::size_t length) override;
    void setSecretKind(WidgetHandle field, SecretKind kind) override;
    void setMasked(WidgetHandle field, bool masked) override;
    void clearField(WidgetHandle field) override;
    SecretWString fieldValue(WidgetHandle field) const override;
    void runModal(const WindowEvents& events) override;
    void stopModal() override;
    void close() override;

  private:
    // The visible flag has no default because addWidget receives it from the caller; every other
    // state starts from the values given here.
    struct Widget {
        int id;
        WidgetKind kind;
        Frame frame;
        bool visible;
        bool enabled = true;
        bool checked = false;
        // Secure fields only.
        SecureFieldStorage storage;
        bool masked = true;
        // Both positions start at 0, so a new, empty field has nothing selected.
        std::size_t cursor = 0;
        std::size_t anchor = 0;
    };

    // The const overload lets read-only queries such as fieldValue and isChecked look up a widget
    // too.
    Widget& widget(WidgetHandle handle);
    const Widget& widget(WidgetHandle handle) const;
    static std::string name(WidgetHandle handle);
    void recordShown(WidgetHandle handle);

    void play(const WindowStep& step, const WindowEvents& events);
    void click(int id, const WindowEvents& events);
    // The button handle can still be NONE: a script that presses Escape with no cancel button set
    // gets neither a click nor a close request.
    void press(WidgetHandle button, const char* key, const WindowEvents& events);
    // The focused widget when it is a secure field that can be edited, else null.
    Widget* editedField();
    void edit(const WindowStep& step);
    void replaceSelection(Widget& field, std::wstring_view inserted);

    // Held by reference, so the toolkit has to outlive each window made from it.
    ScriptedToolkit& toolkit_;
    std::vector<Widget> widgets_;
    // Marks a role that no widget has taken yet; focus and the two button setters replace it.
    static constexpr WidgetHandle NONE = static_cast<WidgetHandle>(-1);
    WidgetHandle focused_ = NONE;
    WidgetHandle defaultButton_ = NONE;
    WidgetHandle cancelButton_ = NONE;
    bool running_ = false;
    bool closed_ = false;
};

} // namespace toolkit::scripted
