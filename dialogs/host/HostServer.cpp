/*
 * Serves dialog requests from a JSON message stream inside GTK's main loop. Each message that
 * arrives makes onReadable receive it and pass it to handle, which picks a handler by its "op"
 * text. The first createWindow decides the rest: before it, messages are panel calls that each
 * send one result; after it, they are calls on that window, of which only a few answer. User
 * events go out on the same stream. Malformed messages surface as exceptions, which onReadable
 * turns into the process's exit code.
 */
#include "dialogs/host/HostServer.h"

#include "base/text/Encoding.h"
#include "base/text/Hex.h"
#include "base/text/SecureZero.h"

#include <cstdlib>
#include <glib-unix.h>

namespace toolkit::host
{
namespace
{

// A message whose "widget" is absent or of the wrong type throws here, so no window method runs
// with a made-up handle.
WidgetHandle handleOf(const nlohmann::json& message)
{
    return message.at("widget").get<WidgetHandle>();
}

} // namespace

HostServer::HostServer(int fd) : stream_(fd) {}

// GTK must already be initialised; main opens the display before it creates the server.
void HostServer::run()
{
    // If the ready message cannot be sent there is no one to serve, so run returns before the
    // watch is installed.
    if (!stream_.send({{"ready", true}}))
        return;
    // Hang-up and error are watched as well as input, so a closed stream also wakes onReadable,
    // where receive finds no message and the process ends.
    const guint source = g_unix_fd_add(stream_.fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                       onReadable, this);
    // A panel runs its own main loop inside a message; the core closing the stream meanwhile still ends
    // the host.
    g_source_set_can_recurse(g_main_context_find_source_by_id(nullptr, source), TRUE);
    gtk_main();
}

// Can be entered again while an outer call is still inside handle, because the watch may recurse.
// Ending with _Exit works from any such depth: it unwinds no nested loop and runs no destructors
// or exit handlers.
gboolean HostServer::onReadable(gint, GIOCondition, gpointer self)
{
    auto* server = static_cast<HostServer*>(self);
    std::optional<nlohmann::json> message = server->stream_.receive();
    if (!message) {
        // The core is gone or ended the conversation: nothing is left to show.
        std::_Exit(EXIT_SUCCESS);
    }
    // The caller is GLib's C code, which an exception must not cross. Missing keys, wrong JSON
    // types, unknown ops and errors thrown by the toolkit itself all end the same way.
    try {
        server->handle(*message);
    } catch (const std::exception&) {
        std::_Exit(PROTOCOL_ERROR);
    }
    // Any other return value would remove the watch, and later messages would go unread.
    return G_SOURCE_CONTINUE;
}

void HostServer::handle(const nlohmann::json& message)
{
    const std::string op = message.at("op").get<std::string>();
    if (op == "createWindow") {
        window_ = toolkit_.createGtkWindow(message.at("width").get<std::uint64_t>(),
                                           message.at("height").get<std::uint64_t>());
        return;
    }
    // Nothing here resets window_, not even the "close" call, so once a window was created a panel
    // op such as "openPanel" reaches handleWindow and is rejected as unknown.
    if (window_)
        handleWindow(op, message);
    else
        handlePanel(op, message);
}

void HostServer::handleWindow(const std::string& op, const nlohmann::json& message)
{
    gtk::GtkDialogWindow& window = *window_;
    if (op == "addWidget") {
        const nlohmann::json& frame = message.at("frame");
        // Read as a signed int so that -1 is still negative when checked; the cast to WidgetKind
        // comes only after the range test. The test takes checkbox as the highest kind, so a kind
        // added after it in the enum needs a new bound.
        const auto kind = message.at("kind").get<int>();
        if (kind < 0 || kind > static_cast<int>(WidgetKind::checkbox))
            throw std::out_of_range("widget kind");
        window.addWidget(message.at("id").get<int>(), static_cast<WidgetKind>(kind),
                         {frame.at(0).get<std::uint64_t>(), frame.at(1).get<std::uint64_t>(),
                          frame.at(2).get<std::uint64_t>(), frame.at(3).get<std::uint64_t>()},
                         message.at("visible").get<bool>());
    } else if (op == "setText") {
        window.setText(handleOf(message), message.at("text").get<std::string>());
    } else if (op == "setFont") {
        window.setFont(handleOf(message),
                       {message.at("name").get<std::string>(), message.at("height").get<std::uint64_t>()});
    } else if (op == "setImage") {
        // JSON text cannot hold raw bytes, so the picture travels as hex, two digits a byte: "89"
        // becomes the single byte 0x89.
        window.setImage(handleOf(message), conv::hex_to_bytes(message.at("png").get<std::string>()));
    } else if (op == "setHidden") {
        window.setHidden(handleOf(message), message.at("hidden").get<bool>());
    } else if (op == "setEnabled") {
        window.setEnabled(handleOf(message), message.at("enabled").get<bool>());
    } else if (op == "setErrorStyle") {
        window.setErrorStyle(handleOf(message));
    } else if (op == "setDefaultButton") {
        window.setDefaultButton(handleOf(message));
    } else if (op == "setCancelButton") {
        window.setCancelButton(handleOf(message));
    } else if (op == "focus") {
        window.focus(handleOf(message));
    } else if (op == "isChecked") {
        stream_.send({{"checked", window.isChecked(handleOf(message))}});
    } else if (op == "setMaxLength") {
        window.setMaxLength(handleOf(message), message.at("length").get<std::size_t>());
    } else if (op == "setSecretKind") {
        window.setSecretKind(handleOf(message), message.at("pin").get<bool>() ? SecretKind::pin : SecretKind::password);
    } else if (op == "setMasked") {
        window.setMasked(handleOf(message), message.at("masked").get<bool>());
    } else if (op == "clearField") {
        window.clearField(handleOf(message));
    } else if (op == "fieldValue") {
        SecretWString value = window.fieldValue(handleOf(message));
        // JSON strings are UTF-8, so the field's UTF-16 text is converted first: U+0416 becomes
        // the two bytes D0 96.
        std::string utf8 = encoding::utf16_to_utf8(value.view());
        // The answer is a named object, not a temporary, so that its copy of the secret can be
        // wiped once send has used it.
        nlohmann::json answer{{"value", std::move(utf8)}};
        stream_.send(answer);
        remote::wipeString(answer["value"].get_ref<std::string&>());
        remote::wipeString(utf8);
    } else if (op == "runModal") {
        WindowEvents events;
        // Events carry an "event" key, which the answers built here, such as "checked" or "value",
        // do not, so the reader can tell them apart on the shared stream.
        events.clicked = [this](WidgetHandle widget) { stream_.send({{"event", "clicked"}, {"widget", widget}}); };
        events.closeRequested = [this] { stream_.send({{"event", "close"}}); };
        window.present(events);
    } else if (op == "stopModal") {
        window.stopModal();
    } else if (op == "close") {
        window.close();
    } else if (op == "layoutReport") {
        stream_.send(window.layoutReport());
    } else {
        throw std::invalid_argument("unknown window call");
    }
}

// Result starts as JSON null and stays so for calls with nothing to return, such as messageBox;
// their reply only tells that the call has ended. Fields read with at are required, while those
// read with value, such as "site", fall back to empty.
void HostServer::handlePanel(const std::string& op, const nlohmann::json& message)
{
    nlohmann::json result;
    if (op == "openPanel") {
        OpenRequest request;
        request.title = message.at("title").get<std::string>();
        request.site = message.value("site", std::string());
        request.files = message.at("files").get<bool>();
        request.folders = message.at("folders").get<bool>();
        request.startFolder = message.at("startFolder").get<std::string>();
        request.types = message.at("types").get<std::vector<std::string>>();
        result = toolkit_.openPanel(request);
    } else if (op == "savePanel") {
        SaveRequest request;
        request.title = message.at("title").get<std::string>();
        request.defaultName = message.at("defaultName").get<std::string>();
        request.startFolder = message.at("startFolder").get<std::string>();
        request.site = message.value("site", std::string());
        result = toolkit_.savePanel(request);
    } else if (op == "askYesNo") {
        const Toolkit::Reply reply = toolkit_.askQuestion(
            {message.at("message").get<std::string>(), message.at("informative").get<std::string>(),
             message.at("yesText").get<std::string>(), message.at("noText").get<std::string>(),
             message.value("site", std::string())});
        // null: closed without either button
        if (reply != Toolkit::Reply::closed)
            result = reply == Toolkit::Reply::yes;
    } else if (op == "showCertificate") {
        CertificateRequest request;
        request.der = conv::hex_to_bytes(message.at("der").get<std::string>());
        request.title = message.value("title", std::string());
        request.site = message.value("site", std::string());
        request.captions = message.value("captions", std::vector<std::string>());
        toolkit_.showCertificate(request);
    } else if (op == "messageBox") {
        toolkit_.messageBox(message.at("title").get<std::string>(), message.at("text").get<std::string>());
    } else {
        throw std::invalid_argument("unknown panel call");
    }
    // Reached only after the toolkit call returned, so the reply also marks the panel's end; an
    // unknown op throws before it and sends nothing.
    stream_.send({{"result", result}});
}

} // namespace toolkit::host
