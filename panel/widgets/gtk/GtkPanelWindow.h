#pragma once

#include "dialogs/toolkit/PanelToolkit.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace toolkit::gtk
{

// The panel's window: a top-level GTK window without a close button, its widgets placed at fixed
// positions in a GtkFixed. A label keeps to its frame: a text taller than the frame scrolls inside it. Hiding keeps it alive; the status item shows it again. A window destroyed
// from outside (another X client) is built again on the next show around the same widgets.
class GtkPanelWindow : public PanelWindow
{
  public:
    GtkPanelWindow(std::uint64_t width, std::uint64_t height);
    ~GtkPanelWindow() override;
    GtkPanelWindow(const GtkPanelWindow&) = delete;
    GtkPanelWindow& operator=(const GtkPanelWindow&) = delete;

    void setTitle(std::string_view utf8) override;
    WidgetHandle addWidget(int id, PanelWidgetKind kind, const Frame& frame) override;
    void setText(WidgetHandle widget, std::string_view utf8) override;
    void setFont(WidgetHandle widget, const Font& font) override;
    void setImage(WidgetHandle widget, const std::vector<std::uint8_t>& png) override;
    void setHidden(WidgetHandle widget, bool hidden) override;
    void setEnabled(WidgetHandle widget, bool enabled) override;
    bool isEnabled(WidgetHandle widget) const override;
    void setTooltip(WidgetHandle widget, std::string_view utf8) override;
    void setTextColour(WidgetHandle widget, Colour colour) override;
    void setChecked(WidgetHandle checkbox, bool checked) override;
    bool isChecked(WidgetHandle checkbox) const override;
    void setItems(WidgetHandle dropDown, const std::vector<std::string>& utf8) override;
    void selectItem(WidgetHandle dropDown, int index) override;
    int selectedItem(WidgetHandle dropDown) const override;
    void setTabs(WidgetHandle tabPanel, const std::vector<std::string>& utf8) override;
    void setTabCaption(WidgetHandle tabPanel, std::size_t tab, std::string_view utf8) override;
    int selectedTab(WidgetHandle tabPanel) const override;
    void onPress(WidgetHandle widget, std::function<void()> action) override;
    void show() override;
    void hide() override;
    void close() override;
    bool isVisible() const override;
    void startTimer(std::chrono::seconds interval, std::function<void()> tick) override;

    // While blocked the window is drawn but takes no clicks or keys.
    void setInputBlocked(bool blocked);

    // Puts a widget made elsewhere (the menu button of a desktop without status area) at the top right.
    void addCornerWidget(GtkWidget* widget);

  private:
    struct Entry {
        PanelWidgetKind kind;
        GtkWidget* widget;
        Frame frame;
        std::unique_ptr<std::function<void()>> action;
        GtkCssProvider* colour = nullptr;
        // What the window holds at the frame: the widget, or the scroller around a label.
        GtkWidget* placed = nullptr;
        // the colour the provider holds: the same one is not loaded again, which would restyle the window
        std::optional<Colour> shownColour;
    };
    Entry& at(WidgetHandle handle);
    const Entry& at(WidgetHandle handle) const;
    // The label inside a button or link, whose colour and text a link sets.
    static GtkWidget* labelOf(const Entry& entry);
    // Makes the top-level window around the content.
    void buildWindow();
    static void keepContent(GtkWidget* window, gpointer self);
    static gboolean noteGone(GtkWidget* window, GdkEvent* event, gpointer self);

    std::uint64_t width_;
    std::uint64_t height_;
    GtkWidget* window_ = nullptr;
    GtkWidget* fixed_;
    std::string title_;
    // The window was destroyed from outside; the content waits for the next show.
    bool destroyed_ = false;
    std::vector<Entry> entries_;
    // Set while the panel itself changes a check box, so that only the user's presses run its action.
    bool settingState_ = false;
    guint timer_ = 0;
    std::unique_ptr<std::function<void()>> tick_;
    bool ticking_ = false;
};

} // namespace toolkit::gtk
