/*
 * Builds a dialog from GTK widgets at fixed frames and passes clicks, keys and close requests on
 * to the handlers given to present. A handle is an index into widgets_, from which nothing is
 * removed, so handles stay valid as long as the window. Widgets are added and filled first and
 * shown by present or runModal; a focus chosen before that is taken again then. Each new text or
 * font of a label fits the label anew from its original frame. Whether a button takes input
 * follows from its own enabled flag and the window's shared inputHeld_.
 */
#include "dialogs/gtk/GtkDialogWindow.h"

#include "dialogs/gtk/GtkPicture.h"
#include "dialogs/gtk/GtkStyle.h"
#include "dialogs/gtk/InputDelay.h"
#include "dialogs/gtk/GtkTextFit.h"
#include "dialogs/gtk/LayoutFixed.h"

#include <algorithm>
#include <stdexcept>

namespace toolkit::gtk
{
namespace
{

// The widget comes back with a floating reference, which the container takes over when place first
// puts it in.
GtkWidget* makeWidget(WidgetKind kind)
{
    switch (kind) {
    case WidgetKind::label: {
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_label_set_selectable(GTK_LABEL(label), FALSE);
        gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
        gtk_label_set_yalign(GTK_LABEL(label), 0.0F);
        return label;
    }
    case WidgetKind::secureField: {
        GtkWidget* entry = gtk_entry_new();
        // An entry left at its default asks for a width of its own, which could exceed a narrow
        // frame.
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 0);
        // Enter is handled for the whole window by onKeyPress, not by the entry.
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

// Where a label draws its text: x, y (upwards from the window's bottom), width and height of its lines'
// logical extents; null for an empty text.
nlohmann::json textBoxOf(GtkWidget* label, std::int64_t windowHeight)
{
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    if (!layout || !*gtk_label_get_text(GTK_LABEL(label)))
        return nullptr;
    gint x = 0;
    gint y = 0;
    // The offsets already include the label's own position, so its allocation is not added again.
    gtk_label_get_layout_offsets(GTK_LABEL(label), &x, &y);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    // Turns the lower edge of the text into a height above the window's bottom: in a window 200
    // high, a text at y 30 that is 16 high gives 200 - (30 + 16) = 154.
    return {x + logical.x, windowHeight - (y + logical.y + logical.height), logical.width, logical.height};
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
    // The bounds are the picture's own size, not the requested one, and rows lie stride bytes
    // apart, which can be more than width times channels.
    for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row)
        for (int column = 0; column < gdk_pixbuf_get_width(shot); ++column) {
            const guchar* pixel = pixels + row * stride + column * channels;
            // Pure red (255, 0, 0) counts; white fails on green and blue, and a dark red such as
            // (140, 0, 0) on the first limit.
            if (pixel[0] > 150 && pixel[1] < 90 && pixel[2] < 90)
                ++red;
        }
    g_object_unref(shot);
    return red;
}

// Runs the main loop until the window's frame clock has laid out and painted one frame after this call
// (at most two seconds): a widget shown or changed just before has its allocation and pixels only then.
void waitForNextFrame(GtkWidget* window)
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    // Without a frame clock, or while unmapped, the window would paint no frame and the wait would
    // only end by the timeout.
    if (!clock || !gtk_widget_get_mapped(window))
        return;
    // Both flags live on this stack frame, so the signal handler and the timer that write to them
    // must be gone before the function returns.
    bool painted = false;
    bool late = false;
    const gulong handler = g_signal_connect_swapped(
        clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
    // Besides setting the limit, the timer wakes the blocking iteration below when nothing else
    // happens.
    const guint timer = g_timeout_add(2000, +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &late);
    // Asks for a repaint even if nothing has changed; otherwise there might be no frame to wait
    // for.
    gtk_widget_queue_draw(window);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
    while (!painted && !late)
        g_main_context_iteration(nullptr, TRUE);
    // A timer that has fired has removed itself already, and its id must not be removed twice.
    if (!late)
        g_source_remove(timer);
    g_signal_handler_disconnect(clock, handler);
}

} // namespace

// Sets up the window and its container but shows only the container; the window itself stays
// hidden until present.
GtkDialogWindow::GtkDialogWindow(std::uint64_t width, std::uint64_t height)
    : width_(width), height_(height), window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      fixed_(layoutFixedNew(static_cast<int>(width), static_cast<int>(height)))
{
    installWidgetStyle();
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_title(GTK_WINDOW(window_), "");
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    // This handler runs before the window's own key handling, so a key it claims does not reach
    // the focused widget.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(onKeyPress), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    // Each change of the hold is applied to the widgets present at that time; one added during a
    // hold gets its state in addWidget.
    delayInput(GTK_WINDOW(window_), [this](bool held) {
        inputHeld_ = held;
        for (const auto& entry : widgets_)
            applySensitivity(*entry);
    });
    gtk_widget_show(fixed_);
}

GtkDialogWindow::~GtkDialogWindow()
{
    if (loop_ && g_main_loop_is_running(loop_))
        g_main_loop_quit(loop_);
    // Destroying the window destroys the container and the widgets in it; widgets_ holds plain
    // pointers to them and has nothing to release.
    gtk_widget_destroy(window_);
}

GtkDialogWindow::Widget& GtkDialogWindow::widget(WidgetHandle handle) const
{
    // An unknown handle throws std::out_of_range, which the public methods taking a handle rely on
    // instead of checking it themselves.
    return *widgets_.at(handle);
}

// A handle of another kind of widget ends in the same exception type as an unknown one, so callers
// need no check of the kind.
GtkSecureField& GtkDialogWindow::field(WidgetHandle handle) const
{
    Widget& found = widget(handle);
    if (!found.field)
        throw std::out_of_range("not a secure field");
    return *found.field;
}

WidgetHandle GtkDialogWindow::addWidget(int, WidgetKind kind, const Frame& frame, bool visible)
{
    // The handle is the index the widget is about to get, so nothing may be added to widgets_
    // before the push_back below. Each Widget has its own allocation because its address goes to
    // the signal handler and must survive growth of the vector.
    auto added = std::make_unique<Widget>(Widget{this, widgets_.size(), kind, frame, makeWidget(kind), nullptr, {}});
    GtkWidget* gtk = added->gtk;
    place(*added, 0);
    // A button added while input is held back starts insensitive.
    applySensitivity(*added);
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
    Widget& target = widget(handle);
    // The view need not end in a zero byte, so it is copied for GTK. The copy stops at the first
    // zero byte; without one, find yields npos and the whole text is taken.
    const std::string text(utf8.substr(0, utf8.find('\0')));
    switch (target.kind) {
    case WidgetKind::label:
        gtk_label_set_text(GTK_LABEL(target.gtk), text.c_str());
        // A new text may need other rows or another size than the last one.
        fitText(target);
        break;
    case WidgetKind::button:
    case WidgetKind::checkbox:
        gtk_button_set_label(GTK_BUTTON(target.gtk), text.c_str());
        // Underscores are shown as they are instead of marking a mnemonic letter.
        gtk_button_set_use_underline(GTK_BUTTON(target.gtk), FALSE);
        break;
    default:
        break;
    }
}

void GtkDialogWindow::setFont(WidgetHandle handle, const Font& font)
{
    Widget& target = widget(handle);
    applyFont(target.gtk, font);
    if (target.kind == WidgetKind::label) {
        // Only a label keeps its font, because each later text is fitted from it again and not
        // from a size shrunk for an earlier text.
        target.font = font;
        fitText(target);
    }
}

TextBand GtkDialogWindow::textBand(const Widget& label) const
{
    // In layout coordinates (y upwards): the rows of the frame that no other visible widget covers at its
    // top or at its bottom. Labels do not cover each other: their texts keep to their own bands.
    std::uint64_t low = label.frame.y;
    std::uint64_t high = label.frame.y + label.frame.height;
    for (const auto& other : widgets_) {
        const Frame& frame = other->frame;
        // Frames that merely touch at a side do not overlap: a label from x 10 with width 50 is
        // not affected by a widget at x 60.
        if (other.get() == &label || other->kind == WidgetKind::label || !gtk_widget_get_visible(other->gtk) ||
            frame.x >= label.frame.x + label.frame.width || label.frame.x >= frame.x + frame.width)
            continue;
        const std::uint64_t top = frame.y + frame.height;
        // For a label at y 100 with height 40, a widget from 130 to 150 lowers high to 130, and
        // one from 90 to 110 raises low to 110. A widget covering all rows, or lying strictly
        // between low and high, changes nothing. So low stays below high, and the unsigned
        // subtraction at the end cannot wrap.
        if (top >= high && frame.y > low && frame.y < high)
            high = frame.y;
        else if (frame.y <= low && top < high && top > low)
            low = top;
    }
    const auto frameTop = label.frame.y + label.frame.height;
    // The band's top is counted downwards from the frame's upper edge: with high lowered from 140
    // to 130 and low at 100 the result is top 10, height 30.
    return {static_cast<int>(frameTop - high), static_cast<int>(high - low)};
}

// Unlike in textBand, other labels count here as long as they show text, since the grown label
// would run into them. With no widget above, the free rows reach to the window's upper edge.
// Example: a frame ending at 120 below widgets at 150 and 180 has 30 free rows.
std::uint64_t GtkDialogWindow::freeRowsAbove(const Widget& label) const
{
    const std::uint64_t top = label.frame.y + label.frame.height;
    std::uint64_t limit = height_;
    for (const auto& other : widgets_) {
        const Frame& frame = other->frame;
        // An empty label draws nothing, so its rows may be taken.
        const bool blank = other->kind == WidgetKind::label && !*gtk_label_get_text(GTK_LABEL(other->gtk));
        if (other.get() == &label || blank || !gtk_widget_get_visible(other->gtk) ||
            frame.x >= label.frame.x + label.frame.width || label.frame.x >= frame.x + frame.width)
            continue;
        if (frame.y >= top)
            limit = std::min(limit, frame.y);
        else if (frame.y + frame.height > top)
            return 0;
    }
    // A frame that ends above the window's height gives 0 instead of a wrapped unsigned
    // difference.
    return limit > top ? limit - top : 0;
}

void GtkDialogWindow::place(const Widget& widget, std::uint64_t grow) const
{
    const Frame& frame = widget.frame;
    // GTK counts from the top. In a window 200 high, a frame at y 20 with height 30 starts at 150;
    // grown by 10 it starts at 140, and its lower edge stays at 180. The subtraction is signed
    // because a frame beyond the window's top gives a negative position.
    const auto top = static_cast<std::int64_t>(height_) - static_cast<std::int64_t>(frame.y + frame.height + grow);
    gtk_widget_set_size_request(widget.gtk, static_cast<gint>(frame.width), static_cast<gint>(frame.height + grow));
    // A widget can be put into the container only once; later calls move it.
    if (gtk_widget_get_parent(widget.gtk) == fixed_)
        gtk_fixed_move(GTK_FIXED(fixed_), widget.gtk, static_cast<gint>(frame.x), static_cast<gint>(top));
    else
        gtk_fixed_put(GTK_FIXED(fixed_), widget.gtk, static_cast<gint>(frame.x), static_cast<gint>(top));
}

void GtkDialogWindow::fitText(Widget& label) const
{
    // A text too tall for its frame in its own size may first take the free rows right above the frame
    // (the layouts leave some above their one-line error lines); only then does it shrink.
    const int width = static_cast<int>(label.frame.width);
    TextBand band = textBand(label);
    std::uint64_t grow = 0;
    // Growing helps only if the band starts at the frame's upper edge. If another widget covers
    // that edge, the rows above it do not adjoin the band.
    if (band.top == 0 && !textFits(label.gtk, label.font, width, band.height))
        grow = freeRowsAbove(label);
    // Done also with grow 0, which takes back the rows an earlier, longer text had been given.
    place(label, grow);
    // The band still starts at the top of the widget, which has moved up: top 0 and height 16 with
    // 16 rows gained become top 0 and height 32.
    band.height += static_cast<int>(grow);
    fitLabelText(label.gtk, label.font, width, band);
}

void GtkDialogWindow::setImage(WidgetHandle handle, const std::vector<std::uint8_t>& png)
{
    const Widget& target = widget(handle);
    showPicture(target.gtk, png, static_cast<int>(target.frame.width), static_cast<int>(target.frame.height));
}

void GtkDialogWindow::setHidden(WidgetHandle handle, bool hidden)
{
    gtk_widget_set_visible(widget(handle).gtk, !hidden);
}

void GtkDialogWindow::setEnabled(WidgetHandle handle, bool enabled)
{
    Widget& target = widget(handle);
    // The wish is stored apart from the hold, so a button disabled during a hold stays disabled
    // when the hold ends.
    target.enabled = enabled;
    applySensitivity(target);
}

void GtkDialogWindow::applySensitivity(const Widget& target) const
{
    // While the window holds its input back its buttons show it; fields keep their look.
    const bool button = target.kind == WidgetKind::button || target.kind == WidgetKind::checkbox;
    gtk_widget_set_sensitive(target.gtk, target.enabled && !(button && inputHeld_));
}

void GtkDialogWindow::setErrorStyle(WidgetHandle handle)
{
    const Widget& target = widget(handle);
    gtk_style_context_add_class(gtk_widget_get_style_context(target.gtk), ERROR_LINE_CLASS);
    if (target.kind == WidgetKind::label) {
        // The alignment centres the text block in the frame, the justification centres wrapped
        // lines against each other; a text of several lines needs both.
        gtk_label_set_xalign(GTK_LABEL(target.gtk), 0.5F);
        gtk_label_set_justify(GTK_LABEL(target.gtk), GTK_JUSTIFY_CENTER);
    }
}

void GtkDialogWindow::setDefaultButton(WidgetHandle button)
{
    GtkWidget* gtk = widget(button).gtk;
    // GTK requires this flag before a widget can become the window's default.
    gtk_widget_set_can_default(gtk, TRUE);
    gtk_window_set_default(GTK_WINDOW(window_), gtk);
    defaultButton_ = button;
}

void GtkDialogWindow::setCancelButton(WidgetHandle button)
{
    // Called only for its exception: an unknown handle fails here and not later at the Escape key.
    widget(button);
    cancelButton_ = button;
}

void GtkDialogWindow::focus(WidgetHandle handle)
{
    focus_ = handle;
    // A focus given before the window is shown is not where GTK's Tab starts from: it is taken again
    // once the window is on screen.
    if (gtk_widget_get_mapped(window_))
        gtk_widget_grab_focus(widget(handle).gtk);
}

bool GtkDialogWindow::isChecked(WidgetHandle checkbox) const
{
    const Widget& target = widget(checkbox);
    // The kind is checked first because only a checkbox may be cast to a toggle button; other
    // widgets count as unchecked.
    return target.kind == WidgetKind::checkbox && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(target.gtk));
}

void GtkDialogWindow::setMaxLength(WidgetHandle handle, std::size_t length)
{
    field(handle).setMaxLength(length);
}

void GtkDialogWindow::setSecretKind(WidgetHandle handle, SecretKind kind)
{
    // Called for its check: a widget that is not a secure field throws before it is cast to an
    // entry.
    field(handle);
    GtkEntry* entry = GTK_ENTRY(widget(handle).gtk);
    gtk_entry_set_input_purpose(entry, kind == SecretKind::pin ? GTK_INPUT_PURPOSE_PIN : GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_input_hints(entry, static_cast<GtkInputHints>(GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI));
}

void GtkDialogWindow::setMasked(WidgetHandle handle, bool masked)
{
    field(handle).setMasked(masked);
}

void GtkDialogWindow::clearField(WidgetHandle handle)
{
    field(handle).clear();
}

// The caller gets a copy of its own; the field keeps its value until clearField.
SecretWString GtkDialogWindow::fieldValue(WidgetHandle handle) const
{
    SecretWString value;
    // Room is made before the copy so that assign does not have to grow the buffer.
    value.reserve(field(handle).value().size() + 1);
    value.assign(field(handle).value().view());
    return value;
}

void GtkDialogWindow::present(const WindowEvents& events)
{
    // The handlers are in place before the window appears, so the first event already finds them.
    events_ = events;
    gtk_window_present(GTK_WINDOW(window_));
    if (focus_)
        gtk_widget_grab_focus(widget(*focus_).gtk);
}

void GtkDialogWindow::runModal(const WindowEvents& events)
{
    present(events);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // From here on stopModal, close and the destructor can reach the loop; a stopModal called
    // before this has no effect.
    loop_ = loop;
    g_main_loop_run(loop);
    // Cleared before the loop is released, so that a later stopModal does not touch it.
    loop_ = nullptr;
    g_main_loop_unref(loop);
}

void GtkDialogWindow::stopModal()
{
    if (loop_ && g_main_loop_is_running(loop_))
        g_main_loop_quit(loop_);
}

// Ends a modal run and hides the window without destroying it, so it can still be read or
// presented again.
void GtkDialogWindow::close()
{
    stopModal();
    gtk_widget_hide(window_);
}

// Mouse and keyboard both come through here. Nothing happens without a handle, such as when no
// default button was set, without a handler, or while the widget is insensitive; Enter and Escape
// therefore also have no effect on a button during an input hold.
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

// Enter and Escape count as handled even if click did nothing, so Enter does not press whichever
// button has the focus. Other keys go on to the focused widget.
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
    // Keeps GTK from destroying the window, its default answer to this event; closing is left to
    // the closeRequested handler.
    return TRUE;
}

nlohmann::json GtkDialogWindow::layoutReport() const
{
    // Changes already queued are worked off first, so that the frame awaited next shows their
    // result.
    while (gtk_events_pending())
        gtk_main_iteration();
    waitForNextFrame(window_);
    gint originX = 0;
    gint originY = 0;
    // The origin turns widget positions into screen positions for redPixels; it stays 0, 0 while
    // the window has no GdkWindow.
    if (GdkWindow* gdkWindow = gtk_widget_get_window(window_))
        gdk_window_get_origin(gdkWindow, &originX, &originY);
    nlohmann::json widgets = nlohmann::json::array();
    for (const auto& entry : widgets_) {
        GtkAllocation allocation;
        gtk_widget_get_allocation(entry->gtk, &allocation);
        // Mapped means really on screen: a widget set visible in a hidden window is reported as
        // not visible.
        const bool visible = gtk_widget_get_mapped(entry->gtk);
        std::string text;
        std::string purpose;
        float alignment = 0.0F;
        bool cut = false;
        nlohmann::json textBox = nullptr;
        std::string tooltip;
        if (entry->kind == WidgetKind::label) {
            text = gtk_label_get_text(GTK_LABEL(entry->gtk));
            alignment = gtk_label_get_xalign(GTK_LABEL(entry->gtk));
            cut = labelIsCut(entry->gtk);
            textBox = textBoxOf(entry->gtk, static_cast<std::int64_t>(height_));
            // The tooltip is a copy that must be freed here; null means there is none.
            if (gchar* tip = gtk_widget_get_tooltip_text(entry->gtk)) {
                tooltip = tip;
                g_free(tip);
            }
        }
        else if (entry->kind == WidgetKind::button || entry->kind == WidgetKind::checkbox) {
            // A button without text may have no child, and a child need not be a label.
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(entry->gtk));
            cut = child && GTK_IS_LABEL(child) && labelIsCut(child);
        }
        else if (entry->kind == WidgetKind::secureField) {
            // This is the entry's own buffer, which holds mask characters while the field is
            // masked.
            text = gtk_entry_get_text(GTK_ENTRY(entry->gtk));
            const GtkInputPurpose declared = gtk_entry_get_input_purpose(GTK_ENTRY(entry->gtk));
            purpose = declared == GTK_INPUT_PURPOSE_PIN        ? "pin"
                      : declared == GTK_INPUT_PURPOSE_PASSWORD ? "password"
                                                               : "other";
        }
        // The reverse of place: in a window 200 high, an allocation at y 140 with height 40 is
        // reported at y 20.
        const auto y = static_cast<std::int64_t>(height_) - allocation.y - allocation.height;
        widgets.push_back({{"visible", visible},
                           {"frame", {allocation.x, y, allocation.width, allocation.height}},
                           {"text", text},
                           {"focused", gtk_widget_has_focus(entry->gtk) != FALSE},
                           {"sensitive", gtk_widget_is_sensitive(entry->gtk) != FALSE},
                           {"xalign", alignment},
                           {"purpose", purpose},
                           {"kind", kindName(entry->kind)},
                           {"tooltip", tooltip},
                           {"cut", cut},
                           {"textBox", textBox},
                           {"redPixels", visible ? redPixels(originX + allocation.x, originY + allocation.y,
                                                             allocation.width, allocation.height)
                                                 : 0}});
    }
    GtkAllocation content;
    gtk_widget_get_allocation(fixed_, &content);
    return {{"window", {content.width, content.height}}, {"origin", {originX, originY}}, {"widgets", widgets}};
}

} // namespace toolkit::gtk
