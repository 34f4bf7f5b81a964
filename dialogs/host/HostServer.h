#pragma once

#include "dialogs/gtk/GtkToolkit.h"
#include "dialogs/toolkit/remote/MessageStream.h"

#include <memory>

namespace toolkit::host
{

// The dialog host's side of the stream: runs each message of the core library on the GTK back-end from
// GTK's main loop, answers the calls that answer, and sends the user's events. The main loop ends when
// the core closes the stream; a message it cannot read ends the host with PROTOCOL_ERROR.
class HostServer
{
  public:
    static constexpr int PROTOCOL_ERROR = 4;

    explicit HostServer(int fd);
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Says the host is ready, then serves until the stream closes.
    void run();

  private:
    static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);
    void handle(const nlohmann::json& message);
    void handleWindow(const std::string& op, const nlohmann::json& message);
    void handlePanel(const std::string& op, const nlohmann::json& message);

    remote::MessageStream stream_;
    gtk::GtkToolkit toolkit_;
    std::unique_ptr<gtk::GtkDialogWindow> window_;
};

} // namespace toolkit::host
