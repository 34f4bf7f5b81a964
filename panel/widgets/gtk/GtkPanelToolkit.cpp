/*
 * Hosts the panel's GTK main loop and feeds events from outside GTK into it: Unix signals arrive
 * through a signalfd, and the wait for a dialog host runs a nested loop. The last window made is
 * kept as a borrowed pointer, used to place a menu button and to block input during such a wait,
 * so it must outlive both uses. Where the menu needs a button, the window has to be made before
 * the status item. Questions about theme and status area go to the desktop's settings and the
 * session bus.
 */
#include "panel/widgets/gtk/GtkPanelToolkit.h"

#include "dialogs/gtk/GoneWindowErrors.h"
#include "panel/widgets/gtk/GtkPanelWindow.h"
#include "panel/widgets/gtk/GtkStatusItem.h"

#include <glib-unix.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace toolkit::gtk
{
namespace
{

constexpr char STATUS_WATCHER[] = "org.kde.StatusNotifierWatcher";

// The length is checked first because the subtraction would wrap around for a text shorter than
// the tail. "Adwaita-dark" has 12 characters and "-dark" 5, so the comparison starts at 7 and
// matches.
bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// GNOME's "color-scheme" settings, made only where their schema with that key is installed (a missing
// one would abort); null elsewhere.
GSettings* gnomeInterfaceSettings()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema == nullptr)
        return nullptr;
    GSettings* settings = g_settings_schema_has_key(schema, "color-scheme")
                              ? g_settings_new("org.gnome.desktop.interface")
                              : nullptr;
    // Lookup returned a reference of its own; settings made above hold theirs, so this one is
    // dropped on both outcomes.
    g_settings_schema_unref(schema);
    return settings;
}

} // namespace

GtkPanelToolkit::~GtkPanelToolkit()
{
    if (interfaceSettings_ != nullptr)
        g_object_unref(interfaceSettings_);
    // The source goes before the descriptor is closed, so the main loop does not poll a closed or
    // reused number.
    if (signalSource_ != 0)
        g_source_remove(signalSource_);
    if (signalDescriptor_ >= 0)
        ::close(signalDescriptor_);
}

std::unique_ptr<PanelWindow> GtkPanelToolkit::createPanelWindow(std::uint64_t width, std::uint64_t height)
{
    ignoreGoneWindowErrors();
    auto window = std::make_unique<GtkPanelWindow>(width, height);
    window_ = window.get();
    return window;
}

std::unique_ptr<StatusItem> GtkPanelToolkit::createStatusItem()
{
    // A null button makes the item use an application indicator. That is also the fallback when no
    // window exists yet to carry a button.
    if (hasStatusArea() || window_ == nullptr)
        return std::make_unique<GtkStatusItem>(nullptr);
    GtkWidget* button = gtk_menu_button_new();
    window_->addCornerWidget(button);
    return std::make_unique<GtkStatusItem>(button);
}

bool GtkPanelToolkit::prefersDark()
{
    // The settings are made once and kept: each read is then a look into the settings database, while
    // making and dropping them at every tick woke the settings' worker thread several times a second.
    if (!interfaceLooked_) {
        interfaceSettings_ = gnomeInterfaceSettings();
        interfaceLooked_ = true;
    }
    if (interfaceSettings_ != nullptr) {
        gchar* scheme = g_settings_get_string(interfaceSettings_, "color-scheme");
        // Only "prefer-dark" settles the answer here. Any other value falls through, so a GTK
        // theme ending in "-dark" or the application's dark flag still gives true.
        const bool dark = scheme != nullptr && std::strcmp(scheme, "prefer-dark") == 0;
        g_free(scheme);
        if (dark)
            return true;
    }
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr)
        return false;
    gchar* theme = nullptr;
    gboolean preferDark = FALSE;
    g_object_get(settings, "gtk-theme-name", &theme, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    const bool darkTheme = theme != nullptr && endsWith(std::string(theme), "-dark");
    g_free(theme);
    return darkTheme || preferDark != FALSE;
}

bool GtkPanelToolkit::hasStatusArea()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr)
        return false;
    // Blocks the caller for at most 2000 ms. On a timeout or error the answer is null, owned stays
    // FALSE, and the desktop counts as having no status area.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", STATUS_WATCHER), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (answer != nullptr) {
        g_variant_get(answer, "(b)", &owned);
        g_variant_unref(answer);
    }
    g_object_unref(bus);
    return owned != FALSE;
}

// Registering a signal again replaces its action. The mask is rebuilt from all registered signals,
// as signalfd replaces the old mask: after SIGTERM, adding SIGINT passes both. The caller must
// have blocked the signals, for nothing here does it.
void GtkPanelToolkit::onSignal(int signal, std::function<void()> action)
{
    signalActions_[signal] = std::move(action);
    sigset_t signals;
    sigemptyset(&signals);
    for (const auto& [number, unused] : signalActions_)
        sigaddset(&signals, number);
    // The signals stay blocked; the main loop reads them from the descriptor.
    signalDescriptor_ = ::signalfd(signalDescriptor_, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    // Later calls change the mask of the same descriptor, so one source serves every signal.
    if (signalDescriptor_ >= 0 && signalSource_ == 0)
        signalSource_ = g_unix_fd_add(signalDescriptor_, G_IO_IN, takeSignal, this);
}

gboolean GtkPanelToolkit::takeSignal(gint descriptor, GIOCondition, gpointer self)
{
    auto* toolkit = static_cast<GtkPanelToolkit*>(self);
    signalfd_siginfo received{};
    // Reads until nothing is pending; the descriptor is non-blocking, so the last read fails
    // instead of stalling the loop. Actions run as ordinary main loop callbacks, free of a signal
    // handler's limits.
    while (::read(descriptor, &received, sizeof received) == static_cast<ssize_t>(sizeof received)) {
        const auto found = toolkit->signalActions_.find(static_cast<int>(received.ssi_signo));
        if (found != toolkit->signalActions_.end() && found->second)
            found->second();
    }
    return G_SOURCE_CONTINUE;
}

void GtkPanelToolkit::waitForAnswer(int fd)
{
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Hang-up and error wake the loop too, so a host that ends without answering does not leave
    // the panel waiting.
    const guint source = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer waiting) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(waiting));
            return G_SOURCE_REMOVE;
        },
        loop);
    if (window_ != nullptr)
        window_->setInputBlocked(true);
    g_main_loop_run(loop);
    if (window_ != nullptr)
        window_->setInputBlocked(false);
    // The source removed itself when the descriptor woke the loop; an early quit of the panel leaves it.
    if (GSource* left = g_main_context_find_source_by_id(nullptr, source))
        g_source_destroy(left);
    // Released last, since the source above holds a bare pointer to the loop.
    g_main_loop_unref(loop);
}

void GtkPanelToolkit::runMainLoop()
{
    // A quit asked for before the loop exists is remembered, and the loop is then not started at
    // all.
    if (quit_)
        return;
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
}

void GtkPanelToolkit::quitMainLoop()
{
    quit_ = true;
    // During waitForAnswer this stops the outer loop only; it returns once the nested one has
    // ended.
    if (loop_ != nullptr)
        g_main_loop_quit(loop_);
}

} // namespace toolkit::gtk
