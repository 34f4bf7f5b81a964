#include "dialogs/gtk/GtkDialogWindow.h"

#include "dialogs/gtk/GtkStyle.h"

#include <stdexcept>

namespace toolkit::gtk
{
namespace
{

constexpr int ICON_SIZE = 64;

GtkWidget* makeWidget(WidgetKind kind)
{
    switch (kind) {
    case WidgetKind::label: {
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_label_set_selectable(GTK_LABEL(label), FALSE);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
        gtk_label_set_yalign(GTK_LABEL(label), 0.0F);
        return label;
    }
    case WidgetKind::secureField: {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 0);
        gtk_entry_set_activates_default(GTK_ENTRY(entry), FALSE);
        return entry;
    }
    case WidgetKind::button:
        return gtk_button_new();
    case WidgetKind::image:
        return gtk_image_new();
    case WidgetKind::checkbox:
        return gtk_check_button_new();
    }
    throw std::out_of_range("unknown widget kind");
}

// The number of clearly red pixels of a screen area.
std::size_t redPixels(int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
    if (!shot)
        return 0;
    std::size_t red = 0;
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row)
        for (int column = 0; column < gdk_pixbuf_get_width(shot); ++column) {
            const guchar* pixel = pixels + row * stride + column * channels;
            if (pixel[0] > 150 && pixel[1] < 90 && pixel[2] < 90)
                ++red;
        }
    g_object_unref(shot);
    return red;
}

} // namespace

GtkDialogWindow::GtkDialogWindow(std::uint64_t width, std::uint64_t height)
    : width_(width), height_(height), window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), fixed_(gtk_fixed_new())
{
    installWidgetStyle();
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_title(GTK_WINDOW(window_), "");
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    gtk_widget_set_size_request(fixed_, static_cast<gint>(width), static_cast<gint>(height));
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(onKeyPress), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    gtk_widget_show(fixed_);
}

GtkDialogWindow::~GtkDialogWindow()
{
    if (loop_ && g_main_loop_is_running(loop_))
        g_main_loop_quit(loop_);
    gtk_widget_destroy(window_);
}

GtkDialogWindow::Widget& GtkDialogWindow::widget(WidgetHandle handle) const
{
    return *widgets_.at(handle);
}

GtkSecureField& GtkDialogWindow::field(WidgetHandle handle) const
{
    Widget& found = widget(handle);
    if (!found.field)
        throw std::out_of_range("not a secure field");
    return *found.field;
}

WidgetHandle GtkDialogWindow::addWidget(int, WidgetKind kind, const Frame& frame, bool visible)
{
    auto added = std::make_unique<Widget>(Widget{this, widgets_.size(), kind, frame, makeWidget(kind), nullptr});
    GtkWidget* gtk = added->gtk;
    const auto top = static_cast<std::int64_t>(height_) - static_cast<std::int64_t>(frame.y + frame.height);
    gtk_widget_set_size_request(gtk, static_cast<gint>(frame.width), static_cast<gint>(frame.height));
    gtk_fixed_put(GTK_FIXED(fixed_), gtk, static_cast<gint>(frame.x), static_cast<gint>(top));
    if (kind == WidgetKind::secureField)
        added->field = std::make_unique<GtkSecureField>(gtk);
    if (kind == WidgetKind::button || kind == WidgetKind::checkbox)
        g_signal_connect(gtk, kind == WidgetKind::button ? "clicked" : "toggled", G_CALLBACK(onClicked),
                         added.get());
    gtk_widget_set_visible(gtk, visible);
    widgets_.push_back(std::move(added));
    return widgets_.size() - 1;
}

void GtkDialogWindow::setText(WidgetHandle handle, std::string_view utf8)
{
    const Widget& target = widget(handle);
    const std::string text(utf8.substr(0, utf8.find('\0')));
    switch (target.kind) {
    case WidgetKind::label:
        gtk_label_set_text(GTK_LABEL(target.gtk), text.c_str());
        break;
    case WidgetKind::button:
    case WidgetKind::checkbox:
        gtk_button_set_label(GTK_BUTTON(target.gtk), text.c_str());
        gtk_button_set_use_underline(GTK_BUTTON(target.gtk), FALSE);
        break;
    default:
        break;
    }
}

void GtkDialogWindow::setFont(WidgetHandle handle, const Font& font)
{
    applyFont(widget(handle).gtk, font);
}

void GtkDialogWindow::setImage(WidgetHandle handle, const std::vector<std::uint8_t>& png)
{
    const Widget& target = widget(handle);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool read = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* picture = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (picture) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, ICON_SIZE, ICON_SIZE, GDK_INTERP_BILINEAR);
        gtk_image_set_from_pixbuf(GTK_IMAGE(target.gtk), scaled);
        g_object_unref(scaled);
    }
    g_object_unref(loader);
}

void GtkDialogWindow::setHidden(WidgetHandle handle, bool hidden)
{
    gtk_widget_set_visible(widget(handle).gtk, !hidden);
}

void GtkDialogWindow::setEnabled(WidgetHandle handle, bool enabled)
{
    gtk_widget_set_sensitive(widget(handle).gtk, enabled);
}

void GtkDialogWindow::setErrorStyle(WidgetHandle handle)
{
    const Widget& target = widget(handle);
    gtk_style_context_add_class(gtk_widget_get_style_context(target.gtk), ERROR_LINE_CLASS);
    if (target.kind == WidgetKind::label) {
        gtk_label_set_xalign(GTK_LABEL(target.gtk), 0.5F);
        gtk_label_set_justify(GTK_LABEL(target.gtk), GTK_JUSTIFY_CENTER);
    }
}

void GtkDialogWindow::setDefaultButton(WidgetHandle button)
{
    GtkWidget* gtk = widget(button).gtk;
    gtk_widget_set_can_default(gtk, TRUE);
    gtk_window_set_default(GTK_WINDOW(window_), gtk);
    defaultButton_ = button;
}

void GtkDialogWindow::setCancelButton(WidgetHandle button)
{
    widget(button);
    cancelButton_ = button;
}

void GtkDialogWindow::focus(WidgetHandle handle)
{
    gtk_window_set_focus(GTK_WINDOW(window_), widget(handle).gtk);
}

bool GtkDialogWindow::isChecked(WidgetHandle checkbox) const
{
    const Widget& target = widget(checkbox);
    return target.kind == WidgetKind::checkbox && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(target.gtk));
}

void GtkDialogWindow::setMaxLength(WidgetHandle handle, std::size_t length)
{
    field(handle).setMaxLength(length);
}

void GtkDialogWindow::setMasked(WidgetHandle handle, bool masked)
{
    field(handle).setMasked(masked);
}

void GtkDialogWindow::clearField(WidgetHandle handle)
{
    field(handle).clear();
}

SecretWString GtkDialogWindow::fieldValue(WidgetHandle handle) const
{
    SecretWString value;
    value.reserve(field(handle).value().size() + 1);
    value.assign(field(handle).value().view());
    return value;
}

void GtkDialogWindow::present(const WindowEvents& events)
{
    events_ = events;
    gtk_window_present(GTK_WINDOW(window_));
}

void GtkDialogWindow::runModal(const WindowEvents& events)
{
    present(events);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;
    g_main_loop_run(loop);
    loop_ = nullptr;
    g_main_loop_unref(loop);
}

void GtkDialogWindow::stopModal()
{
    if (loop_ && g_main_loop_is_running(loop_))
        g_main_loop_quit(loop_);
}

void GtkDialogWindow::close()
{
    stopModal();
    gtk_widget_hide(window_);
}

void GtkDialogWindow::click(std::optional<WidgetHandle> handle)
{
    if (handle && events_.clicked && gtk_widget_is_sensitive(widget(*handle).gtk))
        events_.clicked(*handle);
}

void GtkDialogWindow::onClicked(GtkWidget*, gpointer data)
{
    const auto* clicked = static_cast<Widget*>(data);
    clicked->window->click(clicked->handle);
}

gboolean GtkDialogWindow::onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self)
{
    auto* window = static_cast<GtkDialogWindow*>(self);
    switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        window->click(window->defaultButton_);
        return TRUE;
    case GDK_KEY_Escape:
        window->click(window->cancelButton_);
        return TRUE;
    default:
        return FALSE;
    }
}

gboolean GtkDialogWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self)
{
    auto* window = static_cast<GtkDialogWindow*>(self);
    if (window->events_.closeRequested)
        window->events_.closeRequested();
    return TRUE;
}

nlohmann::json GtkDialogWindow::layoutReport() const
{
    while (gtk_events_pending())
        gtk_main_iteration();
    gint originX = 0;
    gint originY = 0;
    if (GdkWindow* gdkWindow = gtk_widget_get_window(window_))
        gdk_window_get_origin(gdkWindow, &originX, &originY);
    nlohmann::json widgets = nlohmann::json::array();
    for (const auto& entry : widgets_) {
        GtkAllocation allocation;
        gtk_widget_get_allocation(entry->gtk, &allocation);
        const bool visible = gtk_widget_get_mapped(entry->gtk);
        std::string text;
        float alignment = 0.0F;
        if (entry->kind == WidgetKind::label) {
            text = gtk_label_get_text(GTK_LABEL(entry->gtk));
            alignment = gtk_label_get_xalign(GTK_LABEL(entry->gtk));
        }
        else if (entry->kind == WidgetKind::secureField)
            text = gtk_entry_get_text(GTK_ENTRY(entry->gtk));
        const auto y = static_cast<std::int64_t>(height_) - allocation.y - allocation.height;
        widgets.push_back({{"visible", visible},
                           {"frame", {allocation.x, y, allocation.width, allocation.height}},
                           {"text", text},
                           {"focused", gtk_widget_has_focus(entry->gtk) != FALSE},
                           {"xalign", alignment},
                           {"redPixels", visible ? redPixels(originX + allocation.x, originY + allocation.y,
                                                             allocation.width, allocation.height)
                                                 : 0}});
    }
    GtkAllocation content;
    gtk_widget_get_allocation(fixed_, &content);
    return {{"window", {content.width, content.height}}, {"origin", {originX, originY}}, {"widgets", widgets}};
}

} // namespace toolkit::gtk
