#include "dialogs/gtk/WaylandFence.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

namespace toolkit::gtk
{
namespace
{

// A marker is an event of no kind that GDK itself never queues, made by this process only.
constexpr GdkEventType MARKER_TYPE = GDK_NOTHING;

struct Fence {
    // The window may be destroyed before the compositor answers: the marker is then put nowhere.
    GWeakRef window;
    gint8 tag;
};

void onAnswered(void* data, wl_callback* callback, uint32_t)
{
    wl_callback_destroy(callback);
    auto* fence = static_cast<Fence*>(data);
    if (auto* window = static_cast<GdkWindow*>(g_weak_ref_get(&fence->window))) {
        // GDK has queued every event the compositor sent before its answer; the marker goes behind them
        GdkEvent* marker = gdk_event_new(MARKER_TYPE);
        marker->any.window = window;
        marker->any.send_event = fence->tag;
        gdk_display_put_event(gdk_window_get_display(window), marker);
        gdk_event_free(marker);
    }
    g_weak_ref_clear(&fence->window);
    delete fence;
}

const wl_callback_listener ANSWER_LISTENER{onAnswered};

} // namespace

bool requestFence(GdkWindow* window, gint8 tag)
{
    GdkDisplay* display = gdk_window_get_display(window);
    if (!GDK_IS_WAYLAND_DISPLAY(display))
        return false;
    wl_callback* callback = wl_display_sync(gdk_wayland_display_get_wl_display(display));
    if (callback == nullptr)
        return false;
    auto* fence = new Fence{{}, tag};
    g_weak_ref_init(&fence->window, window);
    wl_callback_add_listener(callback, &ANSWER_LISTENER, fence);
    wl_display_flush(gdk_wayland_display_get_wl_display(display));
    return true;
}

std::optional<gint8> fenceTag(const GdkEvent* event)
{
    if (event->type != MARKER_TYPE || event->any.send_event <= 0)
        return std::nullopt;
    return event->any.send_event;
}

} // namespace toolkit::gtk
