#pragma once

#include "dialogs/toolkit/PanelToolkit.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>

namespace toolkit::gtk
{

class GtkPanelWindow;

// The panel's window system on GTK 3, for a process whose display is open (gtk_init_check succeeded).
class GtkPanelToolkit : public PanelToolkit
{
  public:
    GtkPanelToolkit() = default;
    ~GtkPanelToolkit() override;
    GtkPanelToolkit(const GtkPanelToolkit&) = delete;
    GtkPanelToolkit& operator=(const GtkPanelToolkit&) = delete;

    std::unique_ptr<PanelWindow> createPanelWindow(std::uint64_t width, std::uint64_t height) override;
    // On a desktop without status area the menu opens from a button in the window made last.
    std::unique_ptr<StatusItem> createStatusItem() override;
    bool prefersDark() override;
    // True when the session bus has a status-notifier watcher (the tray host's registry).
    bool hasStatusArea() override;
    void onSignal(int signal, std::function<void()> action) override;
    void runMainLoop() override;
    void quitMainLoop() override;
    // Returns once the descriptor can be read or was hung up, running the main loop meanwhile: the panel
    // is drawn and ticks while a dialog host's box is up, its window taking no input until the answer.
    void waitForAnswer(int fd);
    void waitUntilReadable(int descriptor) override { waitForAnswer(descriptor); }

  private:
    static gboolean takeSignal(gint descriptor, GIOCondition condition, gpointer self);

    GtkPanelWindow* window_ = nullptr;
    std::map<int, std::function<void()>> signalActions_;
    int signalDescriptor_ = -1;
    guint signalSource_ = 0;
    GMainLoop* loop_ = nullptr;
    bool quit_ = false;
    // GNOME's interface settings, looked for at the first question about the theme
    GSettings* interfaceSettings_ = nullptr;
    bool interfaceLooked_ = false;
};

} // namespace toolkit::gtk
