#include "dialogs/gtk/InputDelay.h"

#include "dialogs/gtk/WaylandFence.h"

#include <gdk/gdkx.h>

#include <array>
#include <set>

namespace toolkit::gtk
{
namespace
{

constexpr char STATE_KEY[] = "orvex-input-delay";

struct DelayState {
    GtkWindow* window;
    InputHeldChanged changed;
    guint timer = 0;
    bool held = false;
    // The widget that had the focus when the delay started (held with a reference): insensitive buttons
    // lose the focus, which goes back to it when the delay ends.
    GtkWidget* focus = nullptr;
    // Keys (hardware codes) and buttons that were down when the delay started or went down during it:
    // until they are released, what they do is no answer, neither their auto-repeated presses nor their
    // release after the delay. A key held as the window shows is no fresh press of the user's.
    std::set<guint16> staleKeys{};
    std::set<guint> staleButtons{};
    // Drags that reached the window during the delay (held with a reference): none of their events
    // reaches it, their drop is refused, until they leave or end.
    std::set<GdkDragContext*> staleDrags{};
    // The X server's time at which the window said it takes input: a key or click the server made before
    // then (a page's timed keys, still queued when the delay's timer came first on a loaded machine) was
    // made during the delay. Unknown (0) elsewhere and while held.
    guint32 readySince = 0;
    // On Wayland the delay ends only once every event the compositor made before its timer fired has been
    // handled as made during the delay: the tag of the compositor's marker it waits for (0: none).
    gint8 awaitedFence = 0;
    gint8 lastFence = 0;
};

void forgetFocus(DelayState& state)
{
    if (state.focus != nullptr)
        g_object_unref(state.focus);
    state.focus = nullptr;
}

void forgetDrag(DelayState& state, GdkDragContext* drag)
{
    if (state.staleDrags.erase(drag) != 0)
        g_object_unref(drag);
}

void forgetDrags(DelayState& state)
{
    for (GdkDragContext* drag : state.staleDrags)
        g_object_unref(drag);
    state.staleDrags.clear();
}

// The keys and pointer buttons down now: what the user (or a page's instructions) held before the window
// showed or came to the front. Only X tells which keys are down; elsewhere a key held already sends the
// window nothing until it is released.
void noteWhatIsDown(DelayState& state)
{
    state.staleKeys.clear();
    state.staleButtons.clear();
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(state.window));
    if (gdkWindow == nullptr)
        return;
    GdkDisplay* display = gdk_window_get_display(gdkWindow);
    // another client may have destroyed the X window already: an error about it is ignored
    const bool x11 = GDK_IS_X11_DISPLAY(display);
    if (x11)
        gdk_x11_display_error_trap_push(display);
    if (x11) {
        std::array<char, 32> keys{};
        XQueryKeymap(gdk_x11_display_get_xdisplay(display), keys.data());
        for (guint16 code = 0; code < 256; ++code)
            if ((keys[code / 8] >> (code % 8)) & 1)
                state.staleKeys.insert(code);
    }
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkModifierType mask{};
    if (pointer != nullptr)
        gdk_device_get_state(pointer, gdkWindow, nullptr, &mask);
    if (x11)
        gdk_x11_display_error_trap_pop_ignored(display);
    constexpr guint FIRST_BUTTON_MASK = GDK_BUTTON1_MASK;
    for (guint button = 1; button <= 5; ++button)
        if ((mask & (FIRST_BUTTON_MASK << (button - 1))) != 0)
            state.staleButtons.insert(button);
}

// Tells what acts from outside whether the window takes input now. The X window may be gone already
// (another client can destroy it at any moment): an error about it is ignored.
void publishReadiness(const DelayState& state)
{
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(state.window));
    if (gdkWindow == nullptr || !GDK_IS_X11_WINDOW(gdkWindow))
        return;
    const long ready = !state.held && gtk_window_is_active(state.window) ? 1 : 0;
    GdkDisplay* display = gdk_window_get_display(gdkWindow);
    gdk_x11_display_error_trap_push(display);
    gdk_property_change(gdkWindow, gdk_atom_intern_static_string(INPUT_READY_PROPERTY),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(&ready), 1);
    gdk_x11_display_error_trap_pop_ignored(display);
}

struct ReadinessChange {
    Window window;
    Atom property;
};

Bool isReadinessChange(Display*, XEvent* event, XPointer wanted)
{
    const auto* change = reinterpret_cast<const ReadinessChange*>(wanted);
    return event->type == PropertyNotify && event->xproperty.window == change->window &&
           event->xproperty.atom == change->property;
}

// The server's time of the last change of the readiness property, from its notice (the server has sent
// it before it answers the sync); 0 when there is none.
guint32 readinessChangeTime(const DelayState& state)
{
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(state.window));
    if (gdkWindow == nullptr || !GDK_IS_X11_WINDOW(gdkWindow))
        return 0;
    Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
    ReadinessChange change{GDK_WINDOW_XID(gdkWindow),
                           gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdkWindow), INPUT_READY_PROPERTY)};
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdkWindow));
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdkWindow));
    XEvent notice;
    guint32 time = 0;
    while (XCheckIfEvent(display, &notice, isReadinessChange, reinterpret_cast<XPointer>(&change)))
        time = static_cast<guint32>(notice.xproperty.time);
    return time;
}

// Whether the server made the event before the window said it takes input.
bool madeWhileHeld(const DelayState& state, guint32 eventTime)
{
    return state.readySince != 0 && eventTime != GDK_CURRENT_TIME &&
           static_cast<gint32>(eventTime - state.readySince) < 0;
}

void setHeld(DelayState& state, bool held)
{
    if (held && state.focus == nullptr) {
        if (GtkWidget* focus = gtk_window_get_focus(state.window))
            state.focus = GTK_WIDGET(g_object_ref(focus));
    }
    state.held = held;
    state.readySince = 0;
    if (state.changed)
        state.changed(held);
    if (!held && state.focus != nullptr) {
        if (gtk_window_get_focus(state.window) == nullptr && gtk_widget_get_toplevel(state.focus) == GTK_WIDGET(state.window) &&
            gtk_widget_is_sensitive(state.focus))
            gtk_widget_grab_focus(state.focus);
        forgetFocus(state);
    }
    publishReadiness(state);
    if (!held)
        state.readySince = readinessChangeTime(state);
}

// The next tag of a compositor's marker, 1 to 127 and round again.
gint8 nextFence(DelayState& state)
{
    state.lastFence = static_cast<gint8>(state.lastFence % 127 + 1);
    return state.lastFence;
}

gboolean endDelay(gpointer data)
{
    auto* state = static_cast<DelayState*>(data);
    state->timer = 0;
    // A loaded machine may run this timer before it reads the keys typed while the delay ran: on Wayland,
    // whose event times cannot be set beside a moment of ours, they are read as made during the delay
    // until the compositor's marker behind them comes.
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(state->window));
    const gint8 fence = nextFence(*state);
    if (gdkWindow != nullptr && requestFence(gdkWindow, fence)) {
        state->awaitedFence = fence;
        return G_SOURCE_REMOVE;
    }
    setHeld(*state, false);
    return G_SOURCE_REMOVE;
}

void startDelay(DelayState& state)
{
    if (state.timer != 0)
        g_source_remove(state.timer);
    state.awaitedFence = 0;
    noteWhatIsDown(state);
    setHeld(state, true);
    state.timer = g_timeout_add(INPUT_DELAY_MS, endDelay, &state);
}

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer data)
{
    startDelay(*static_cast<DelayState*>(data));
    return FALSE;
}

void onActiveChanged(GObject*, GParamSpec*, gpointer data)
{
    auto* state = static_cast<DelayState*>(data);
    if (gtk_window_is_active(state->window))
        startDelay(*state);
    else
        publishReadiness(*state);
}

// The window's owner may be gone with the window: nothing is told after this, no timer runs on.
void onDestroyed(GtkWidget*, gpointer data)
{
    auto* state = static_cast<DelayState*>(data);
    state->changed = nullptr;
    if (state->timer != 0)
        g_source_remove(state->timer);
    state->timer = 0;
    state->awaitedFence = 0;
    forgetFocus(*state);
    forgetDrags(*state);
}

void freeState(gpointer data)
{
    onDestroyed(nullptr, data);
    delete static_cast<DelayState*>(data);
}

bool isPointerOrTouch(GdkEventType type)
{
    switch (type) {
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
        return true;
    default:
        return false;
    }
}

// The delay of the top-level window an event is for, if it has one.
DelayState* delayOf(const GdkEvent* event)
{
    if (event->any.window == nullptr)
        return nullptr;
    gpointer widget = nullptr;
    gdk_window_get_user_data(gdk_window_get_toplevel(event->any.window), &widget);
    if (widget == nullptr || !GTK_IS_WINDOW(widget))
        return nullptr;
    return static_cast<DelayState*>(g_object_get_data(G_OBJECT(widget), STATE_KEY));
}

// A key press counts only when it is fresh: the key went down after the delay (not while it ran, not
// before it started). Auto-repeat of a key held since then, and its release, are no answer either.
bool keyPasses(DelayState& state, const GdkEventKey& key)
{
    const bool held = state.held || madeWhileHeld(state, key.time);
    if (key.type == GDK_KEY_PRESS) {
        if (held)
            state.staleKeys.insert(key.hardware_keycode);
        return !held && state.staleKeys.count(key.hardware_keycode) == 0;
    }
    return state.staleKeys.erase(key.hardware_keycode) == 0 && !held;
}

bool buttonPasses(DelayState& state, const GdkEventButton& button)
{
    const bool held = state.held || madeWhileHeld(state, button.time);
    if (button.type == GDK_BUTTON_RELEASE)
        return state.staleButtons.erase(button.button) == 0 && !held;
    if (held) {
        state.staleButtons.insert(button.button);
        return false;
    }
    // A button cannot go down twice without going up: its release went to another window.
    if (button.type == GDK_BUTTON_PRESS)
        state.staleButtons.erase(button.button);
    return state.staleButtons.count(button.button) == 0;
}

// A drag that reached the window during its delay (its button went down before the window took input)
// drops nothing into it, even when released after the delay: its source is told the drop is refused.
bool dragPasses(DelayState& state, const GdkEventDND& dnd)
{
    if (state.held && state.staleDrags.count(dnd.context) == 0 && dnd.type != GDK_DRAG_LEAVE) {
        g_object_ref(dnd.context);
        state.staleDrags.insert(dnd.context);
    }
    if (state.staleDrags.count(dnd.context) == 0)
        return true;
    switch (dnd.type) {
    case GDK_DRAG_MOTION:
        gdk_drag_status(dnd.context, static_cast<GdkDragAction>(0), dnd.time);
        break;
    case GDK_DROP_START:
        gdk_drop_reply(dnd.context, FALSE, dnd.time);
        gdk_drop_finish(dnd.context, FALSE, dnd.time);
        forgetDrag(state, dnd.context);
        break;
    case GDK_DRAG_LEAVE:
        forgetDrag(state, dnd.context);
        break;
    default:
        break;
    }
    return false;
}

// Whether an event may reach the window it is for.
bool passes(DelayState& state, GdkEvent* event)
{
    switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
        return keyPasses(state, event->key);
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
        return buttonPasses(state, event->button);
    case GDK_DRAG_ENTER:
    case GDK_DRAG_LEAVE:
    case GDK_DRAG_MOTION:
    case GDK_DROP_START:
        return dragPasses(state, event->dnd);
    default:
        return !(state.held && isPointerOrTouch(event->type));
    }
}

// Every event of the display passes here before GTK sees it: input for a window that holds it back
// goes nowhere.
void filterEvent(GdkEvent* event, gpointer)
{
    DelayState* state = delayOf(event);
    if (const std::optional<gint8> fence = fenceTag(event)) {
        // the compositor's marker is this process's own: GTK never sees it
        if (state != nullptr && state->awaitedFence != 0 && *fence == state->awaitedFence) {
            state->awaitedFence = 0;
            setHeld(*state, false);
        }
        return;
    }
    if (state != nullptr && !passes(*state, event))
        return;
    gtk_main_do_event(event);
}

void collectResponseBoxes(GtkDialog* dialog, GtkWidget* widget, std::set<GtkWidget*>& boxes)
{
    if (widget != GTK_WIDGET(dialog) && gtk_dialog_get_response_for_widget(dialog, widget) != GTK_RESPONSE_NONE) {
        if (GtkWidget* parent = gtk_widget_get_parent(widget))
            boxes.insert(parent);
        return;
    }
    if (!GTK_IS_CONTAINER(widget))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next)
        collectResponseBoxes(dialog, GTK_WIDGET(child->data), boxes);
    g_list_free(children);
}

} // namespace

void delayInput(GtkWindow* window, InputHeldChanged changed)
{
    static const bool installed = [] {
        gdk_event_handler_set(filterEvent, nullptr, nullptr);
        return true;
    }();
    (void)installed;
    if (auto* existing = static_cast<DelayState*>(g_object_get_data(G_OBJECT(window), STATE_KEY))) {
        existing->changed = std::move(changed);
        return;
    }
    auto* state = new DelayState{window, std::move(changed)};
    g_object_set_data_full(G_OBJECT(window), STATE_KEY, state, freeState);
    g_signal_connect(window, "map-event", G_CALLBACK(onMapped), state);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), state);
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroyed), state);
    if (gtk_widget_get_mapped(GTK_WIDGET(window)))
        startDelay(*state);
}

void delayDialogInput(GtkDialog* dialog)
{
    delayInput(GTK_WINDOW(dialog), [dialog](bool held) {
        std::set<GtkWidget*> boxes;
        collectResponseBoxes(dialog, GTK_WIDGET(dialog), boxes);
        for (GtkWidget* box : boxes)
            gtk_widget_set_sensitive(box, !held);
    });
}

bool inputHeld(GtkWindow* window)
{
    const auto* state = static_cast<const DelayState*>(g_object_get_data(G_OBJECT(window), STATE_KEY));
    return state != nullptr && state->held;
}

} // namespace toolkit::gtk
