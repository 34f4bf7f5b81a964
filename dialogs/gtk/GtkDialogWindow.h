#pragma once

#include "dialogs/gtk/GtkSecureField.h"
#include "dialogs/gtk/GtkTextFit.h"
#include "dialogs/toolkit/Toolkit.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace toolkit::gtk
{

// A dialog window on GTK 3: the layout's widgets in a GtkFixed at their frames (the layout counts y
// upwards, GTK downwards), centred, kept above, not resizable, without close button or title text.
class GtkDialogWindow : public DialogWindow
{
  public:
    GtkDialogWindow(std::uint64_t width, std::uint64_t height);
    ~GtkDialogWindow() override;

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
    // Shows the window and runs a main loop until stopModal.
    void runModal(const WindowEvents& events) override;
    void stopModal() override;
    void close() override;

    // Shows the window and hands the user's events to the handlers from the running main loop.
    void present(const WindowEvents& events);
    // Each widget's allocation in layout coordinates, its visibility, the text it shows (a label's
    // horizontal alignment, where its text lies), whether that text is cut, whether it takes input, a field's input purpose and
    // how many red pixels the screen holds in its frame; the window's content size.
    nlohmann::json layoutReport() const;

  private:
    struct Widget {
        GtkDialogWindow* window;
        WidgetHandle handle;
        WidgetKind kind;
        Frame frame;
        GtkWidget* gtk;
        std::unique_ptr<GtkSecureField> field;
        // A label's font as set (empty: the desktop's), the size its text is fitted from.
        Font font;
        // As the dialog logic last set it; a button shows insensitive also while input is held back.
        bool enabled = true;
    };

    Widget& widget(WidgetHandle handle) const;
    TextBand textBand(const Widget& label) const;
    // The rows between the top of a label's frame and the next visible widget above it.
    std::uint64_t freeRowsAbove(const Widget& label) const;
    // Puts the widget at its frame, grown upwards by grow rows.
    void place(const Widget& widget, std::uint64_t grow) const;
    // Wraps a label's text within its band of the frame, shrinking it when it must.
    void fitText(Widget& label) const;
    GtkSecureField& field(WidgetHandle handle) const;
    void applySensitivity(const Widget& widget) const;
    void click(std::optional<WidgetHandle> handle);
    static void onClicked(GtkWidget* button, gpointer widget);
    static gboolean onKeyPress(GtkWidget* window, GdkEventKey* event, gpointer self);
    static gboolean onDelete(GtkWidget* window, GdkEvent* event, gpointer self);

    std::uint64_t width_;
    std::uint64_t height_;
    GtkWidget* window_;
    GtkWidget* fixed_;
    std::vector<std::unique_ptr<Widget>> widgets_;
    std::optional<WidgetHandle> defaultButton_;
    std::optional<WidgetHandle> cancelButton_;
    // The widget that has, or is to get once shown, the keyboard focus.
    std::optional<WidgetHandle> focus_;
    WindowEvents events_;
    GMainLoop* loop_ = nullptr;
    // Whether the window holds its input back now (InputDelay.h).
    bool inputHeld_ = false;
};

} // namespace toolkit::gtk
