#include "panel/widgets/gtk/GtkPanelWindow.h"

#include "dialogs/gtk/GtkPicture.h"
#include "dialogs/gtk/GtkStyle.h"
#include "dialogs/gtk/LayoutFixed.h"
#include "panel/widgets/WidgetIds.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace toolkit::gtk
{
namespace
{

gint toInt(std::uint64_t value)
{
    return value > static_cast<std::uint64_t>(G_MAXINT16) ? G_MAXINT16 : static_cast<gint>(value);
}

GtkWidget* makeWidget(PanelWidgetKind kind)
{
    switch (kind) {
    case PanelWidgetKind::label: {
        GtkWidget* label = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        // a word longer than the frame (an id, a path) is broken rather than widening the frame
        gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
        return label;
    }
    case PanelWidgetKind::image:
        return gtk_image_new();
    case PanelWidgetKind::button:
        return gtk_button_new_with_label("");
    case PanelWidgetKind::link: {
        GtkWidget* link = gtk_button_new_with_label("");
        gtk_button_set_relief(GTK_BUTTON(link), GTK_RELIEF_NONE);
        gtk_label_set_xalign(GTK_LABEL(gtk_bin_get_child(GTK_BIN(link))), 0);
        return link;
    }
    case PanelWidgetKind::checkbox:
        return gtk_check_button_new_with_label("");
    case PanelWidgetKind::dropDown:
        return gtk_combo_box_text_new();
    case PanelWidgetKind::tabPanel: {
        GtkWidget* notebook = gtk_notebook_new();
        gtk_notebook_set_scrollable(GTK_NOTEBOOK(notebook), TRUE);
        return notebook;
    }
    }
    throw std::invalid_argument("unknown panel widget kind");
}

void runAction(GtkWidget*, gpointer data)
{
    const auto* action = static_cast<std::function<void()>*>(data);
    if (*action)
        (*action)();
}

// A label's text may run longer than its frame (a translation, a list): it scrolls inside the frame
// instead of running past the window's edge or over other widgets. A list keeps its lines as they are
// (a site's name is never broken) and scrolls sideways where a line is wider than the frame.
// A scroller takes at least its scroll bar's least length, which the theme makes longer than a line of
// text: the panel's scrollers draw slimmer bars, so that each keeps to its frame however short.
constexpr char SCROLLER_CSS[] = R"(
scrolledwindow.orvex-panel-text scrollbar, scrolledwindow.orvex-panel-text scrollbar trough {
  min-height: 0; min-width: 0; margin: 0; padding: 0; border-width: 0;
}
scrolledwindow.orvex-panel-text scrollbar slider { min-height: 6px; min-width: 6px; margin: 0; }
)";

void installScrollerStyle()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, SCROLLER_CSS, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

GtkWidget* scrollerAround(GtkWidget* label, bool list)
{
    installScrollerStyle();
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(scroller), "orvex-panel-text");
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), list ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_NONE);
    if (list) {
        gtk_label_set_line_wrap(GTK_LABEL(label), FALSE);
        gtk_label_set_yalign(GTK_LABEL(label), 0);
    }
    gtk_container_add(GTK_CONTAINER(scroller), label);
    gtk_widget_show(label);
    return scroller;
}

gboolean runTick(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_CONTINUE;
}

} // namespace

GtkPanelWindow::GtkPanelWindow(std::uint64_t width, std::uint64_t height)
    : width_(width), height_(height), fixed_(layoutFixedNew(toInt(width), toInt(height)))
{
    installWidgetStyle();
    // The window's content outlives the window: another client may destroy the window at any time.
    g_object_ref_sink(fixed_);
    gtk_widget_show(fixed_);
    buildWindow();
}

GtkPanelWindow::~GtkPanelWindow()
{
    if (timer_ != 0)
        g_source_remove(timer_);
    for (auto& entry : entries_)
        if (entry.colour != nullptr)
            g_object_unref(entry.colour);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    gtk_widget_destroy(fixed_);
    g_object_unref(fixed_);
}

void GtkPanelWindow::buildWindow()
{
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), title_.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), toInt(width_), toInt(height_));
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    // Titled and minimisable only: the window is hidden through the panel's own command.
    gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    g_signal_connect(window_, "destroy-event", G_CALLBACK(noteGone), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(keepContent), this);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    destroyed_ = false;
}

// GTK destroys a top-level window whose X window another client destroyed, and with it every widget
// inside. The content is taken out first (the handler runs before the children are destroyed): the
// widgets live on with their states, and the next show puts them into a new window.
gboolean GtkPanelWindow::noteGone(GtkWidget*, GdkEvent*, gpointer self)
{
    static_cast<GtkPanelWindow*>(self)->destroyed_ = true;
    return TRUE;
}

void GtkPanelWindow::keepContent(GtkWidget*, gpointer self)
{
    auto* window = static_cast<GtkPanelWindow*>(self);
    window->destroyed_ = true;
    if (gtk_widget_get_parent(window->fixed_) == window->window_)
        gtk_container_remove(GTK_CONTAINER(window->window_), window->fixed_);
}

GtkPanelWindow::Entry& GtkPanelWindow::at(WidgetHandle handle)
{
    return entries_.at(handle);
}

const GtkPanelWindow::Entry& GtkPanelWindow::at(WidgetHandle handle) const
{
    return entries_.at(handle);
}

GtkWidget* GtkPanelWindow::labelOf(const Entry& entry)
{
    if (GTK_IS_LABEL(entry.widget))
        return entry.widget;
    if (GTK_IS_BIN(entry.widget)) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(entry.widget));
        if (child != nullptr && GTK_IS_LABEL(child))
            return child;
    }
    return nullptr;
}

void GtkPanelWindow::setTitle(std::string_view utf8)
{
    title_ = std::string(utf8);
    gtk_window_set_title(GTK_WINDOW(window_), title_.c_str());
}

WidgetHandle GtkPanelWindow::addWidget(int id, PanelWidgetKind kind, const Frame& frame)
{
    GtkWidget* widget = makeWidget(kind);
    gtk_widget_set_name(widget, ("panel-widget-" + std::to_string(id)).c_str());
    GtkWidget* placed =
        kind == PanelWidgetKind::label ? scrollerAround(widget, id == widget_id::HELD_SITES) : widget;
    gtk_widget_set_size_request(placed, toInt(frame.width), toInt(frame.height));
    // Frames count y upwards from the bottom; GTK counts from the top.
    const std::uint64_t top = frame.y + frame.height > height_ ? 0 : height_ - frame.y - frame.height;
    gtk_fixed_put(GTK_FIXED(fixed_), placed, toInt(frame.x), toInt(top));
    gtk_widget_show(placed);
    entries_.push_back(
        Entry{kind, widget, frame, std::make_unique<std::function<void()>>(), nullptr, placed, std::nullopt});
    return entries_.size() - 1;
}

void GtkPanelWindow::setText(WidgetHandle widget, std::string_view utf8)
{
    const std::string text(utf8);
    const auto& entry = at(widget);
    // The tick sets every text again: one that is already shown is left alone, for GTK lays out and draws
    // the window anew at each text it is given.
    if (GtkWidget* label = labelOf(entry)) {
        if (text != gtk_label_get_text(GTK_LABEL(label)))
            gtk_label_set_text(GTK_LABEL(label), text.c_str());
    } else if (GTK_IS_BUTTON(entry.widget)) {
        const gchar* shown = gtk_button_get_label(GTK_BUTTON(entry.widget));
        if (shown == nullptr || text != shown)
            gtk_button_set_label(GTK_BUTTON(entry.widget), text.c_str());
    }
}

void GtkPanelWindow::setFont(WidgetHandle widget, const Font& font)
{
    const auto& entry = at(widget);
    applyFont(entry.widget, font);
    if (GtkWidget* label = labelOf(entry); label != nullptr && label != entry.widget)
        applyFont(label, font);
}

void GtkPanelWindow::setImage(WidgetHandle widget, const std::vector<std::uint8_t>& png)
{
    // The picture is drawn at its frame's size, whatever its own.
    const Frame& frame = at(widget).frame;
    showPicture(at(widget).widget, png, toInt(frame.width), toInt(frame.height));
}

void GtkPanelWindow::setHidden(WidgetHandle widget, bool hidden)
{
    gtk_widget_set_visible(at(widget).placed, hidden ? FALSE : TRUE);
}

void GtkPanelWindow::setEnabled(WidgetHandle widget, bool enabled)
{
    gtk_widget_set_sensitive(at(widget).widget, enabled ? TRUE : FALSE);
}

bool GtkPanelWindow::isEnabled(WidgetHandle widget) const
{
    return gtk_widget_get_sensitive(at(widget).widget) != FALSE;
}

void GtkPanelWindow::setTooltip(WidgetHandle widget, std::string_view utf8)
{
    // A tooltip set anew has GTK look where the pointer is and time a tooltip there: the one shown stays.
    GtkWidget* target = at(widget).widget;
    gchar* shown = gtk_widget_get_tooltip_text(target);
    const bool same = shown == nullptr ? utf8.empty() : utf8 == shown;
    g_free(shown);
    if (!same)
        gtk_widget_set_tooltip_text(target, std::string(utf8).c_str());
}

void GtkPanelWindow::setTextColour(WidgetHandle widget, Colour colour)
{
    auto& entry = at(widget);
    GtkWidget* label = labelOf(entry);
    if (label == nullptr)
        return;
    if (entry.colour != nullptr && entry.shownColour && *entry.shownColour == colour)
        return;
    if (entry.colour == nullptr) {
        entry.colour = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(entry.colour),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    char css[64];
    std::snprintf(css, sizeof css, "label { color: #%02x%02x%02x; }", colour.red, colour.green, colour.blue);
    gtk_css_provider_load_from_data(entry.colour, css, -1, nullptr);
    entry.shownColour = colour;
}

void GtkPanelWindow::setChecked(WidgetHandle checkbox, bool checked)
{
    settingState_ = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(at(checkbox).widget), checked ? TRUE : FALSE);
    settingState_ = false;
}

bool GtkPanelWindow::isChecked(WidgetHandle checkbox) const
{
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(at(checkbox).widget)) != FALSE;
}

void GtkPanelWindow::setItems(WidgetHandle dropDown, const std::vector<std::string>& utf8)
{
    auto* box = GTK_COMBO_BOX_TEXT(at(dropDown).widget);
    gtk_combo_box_text_remove_all(box);
    for (const auto& item : utf8)
        gtk_combo_box_text_append_text(box, item.c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(box), -1);
}

void GtkPanelWindow::selectItem(WidgetHandle dropDown, int index)
{
    gtk_combo_box_set_active(GTK_COMBO_BOX(at(dropDown).widget), index);
}

int GtkPanelWindow::selectedItem(WidgetHandle dropDown) const
{
    return gtk_combo_box_get_active(GTK_COMBO_BOX(at(dropDown).widget));
}

void GtkPanelWindow::setTabs(WidgetHandle tabPanel, const std::vector<std::string>& utf8)
{
    auto* notebook = GTK_NOTEBOOK(at(tabPanel).widget);
    while (gtk_notebook_get_n_pages(notebook) > 0)
        gtk_notebook_remove_page(notebook, -1);
    for (const auto& caption : utf8) {
        // The tab's widgets lie on the window above the notebook; its pages stay empty.
        GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_show(page);
        gtk_notebook_append_page(notebook, page, gtk_label_new(caption.c_str()));
    }
    gtk_notebook_set_current_page(notebook, 0);
}

void GtkPanelWindow::setTabCaption(WidgetHandle tabPanel, std::size_t tab, std::string_view utf8)
{
    auto* notebook = GTK_NOTEBOOK(at(tabPanel).widget);
    GtkWidget* page = gtk_notebook_get_nth_page(notebook, static_cast<gint>(tab));
    if (page != nullptr)
        gtk_notebook_set_tab_label_text(notebook, page, std::string(utf8).c_str());
}

int GtkPanelWindow::selectedTab(WidgetHandle tabPanel) const
{
    return gtk_notebook_get_current_page(GTK_NOTEBOOK(at(tabPanel).widget));
}

void GtkPanelWindow::onPress(WidgetHandle widget, std::function<void()> action)
{
    auto& entry = at(widget);
    const bool connected = static_cast<bool>(*entry.action);
    *entry.action = [this, action = std::move(action)] {
        if (!settingState_ && action)
            action();
    };
    if (!connected && GTK_IS_BUTTON(entry.widget))
        g_signal_connect(entry.widget, "clicked", G_CALLBACK(runAction), entry.action.get());
}

void GtkPanelWindow::show()
{
    if (destroyed_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_container_remove(GTK_CONTAINER(window_), fixed_);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
        buildWindow();
    }
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

void GtkPanelWindow::hide()
{
    gtk_widget_hide(window_);
}

void GtkPanelWindow::close()
{
    gtk_widget_hide(window_);
}

bool GtkPanelWindow::isVisible() const
{
    return !destroyed_ && gtk_widget_get_visible(window_) != FALSE;
}

void GtkPanelWindow::startTimer(std::chrono::seconds interval, std::function<void()> tick)
{
    if (timer_ != 0)
        g_source_remove(timer_);
    // A tick that shows a message box runs the main loop until the box is answered: the ticks due
    // meanwhile are skipped rather than run inside it.
    tick_ = std::make_unique<std::function<void()>>([this, tick = std::move(tick)] {
        if (ticking_)
            return;
        ticking_ = true;
        tick();
        ticking_ = false;
    });
    const auto seconds = interval.count() < 1 ? 1 : interval.count();
    timer_ = g_timeout_add(static_cast<guint>(seconds * 1000), runTick, tick_.get());
}

void GtkPanelWindow::setInputBlocked(bool blocked)
{
    gtk_widget_set_sensitive(fixed_, blocked ? FALSE : TRUE);
}

void GtkPanelWindow::addCornerWidget(GtkWidget* widget)
{
    gtk_fixed_put(GTK_FIXED(fixed_), widget, width_ > 40 ? toInt(width_ - 40) : 0, 0);
    gtk_widget_show(widget);
}

} // namespace toolkit::gtk
