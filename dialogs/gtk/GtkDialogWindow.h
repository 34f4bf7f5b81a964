#pragma once

#include "dialogs/gtk/GtkSecureField.h"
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
    void setMasked(WidgetHandle field, bool masked) override;
    void clearField(WidgetHandle field) override;
    SecretWString fieldValue(WidgetHandle field) const override;
    // Shows the window and runs a main loop until stopModal.
    void runModal(const WindowEvents& events) override;
    void stopModal() override;
    void close() override;

    // Shows the window and hands the user's events to the handlers from the running main loop.
    void present(const WindowEvents& events);
    // Each widget's allocation in layout coordinates, its visibility, the text it shows (and a label's
    // horizontal alignment) and how many red pixels the screen holds in its frame.
    nlohmann::json layoutReport() const;

  private:
    struct Widget {
        GtkDialogWindow* window;
        WidgetHandle handle;
        WidgetKind kind;
        Frame frame;
        GtkWidget* gtk;
        std::unique_ptr<GtkSecureField> field;
    };

    Widget& widget(WidgetHandle handle) const;
    GtkSecureField& field(WidgetHandle handle) const;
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
    WindowEvents events_;
    GMainLoop* loop_ = nullptr;
};

} // namespace toolkit::gtk
