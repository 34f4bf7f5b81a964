/*
 * Forwards window calls to a dialog host as JSON messages and brings the user's events back.
 * Setters send and do not wait; isChecked, fieldValue and layoutReport go through request, which
 * reads until a message without "event" arrives and queues the events it passes in pending_.
 * runModal empties that queue before it reads the stream, so events reach the handlers in the
 * order they came. Handlers run inside runModal and may themselves make requests or call
 * stopModal.
 */
#include "dialogs/toolkit/remote/RemoteWindow.h"

#include "base/text/Encoding.h"
#include "base/text/Hex.h"
#include "dialogs/toolkit/WipeSecret.h"

namespace toolkit::remote
{
// Destroying host_ closes the stream and waits for the process, so this can block for up to about
// two seconds.
RemoteWindow::~RemoteWindow() = default;

void RemoteWindow::send(const nlohmann::json& message) const
{
    // The result can be ignored: a failed send closes the stream, so later requests answer null
    // and runModal throws once its queued events are used up.
    host_->stream().send(message);
}

nlohmann::json RemoteWindow::request(const nlohmann::json& message) const
{
    if (!host_->stream().send(message))
        return nullptr;
    // Replies carry no number. They are matched by order alone, so only one request may be under
    // way at a time.
    while (std::optional<nlohmann::json> answer = host_->stream().receive()) {
        if (answer->contains("event"))
            pending_.push_back(std::move(*answer));
        else
            return std::move(*answer);
    }
    return nullptr;
}

WidgetHandle RemoteWindow::addWidget(int id, WidgetKind kind, const Frame& frame, bool visible)
{
    send({{"op", "addWidget"},
          {"id", id},
          {"kind", static_cast<int>(kind)},
          {"frame", {frame.x, frame.y, frame.width, frame.height}},
          {"visible", visible}});
    // Handles are counted here without asking the host: the first widget is 0, the next 1. Later
    // messages name the widget by this number, so the order of addWidget calls matters.
    return widgets_++;
}

void RemoteWindow::setText(WidgetHandle widget, std::string_view utf8)
{
    send({{"op", "setText"}, {"widget", widget}, {"text", std::string(utf8)}});
}

void RemoteWindow::setFont(WidgetHandle widget, const Font& font)
{
    send({{"op", "setFont"}, {"widget", widget}, {"name", font.name}, {"height", font.height}});
}

void RemoteWindow::setImage(WidgetHandle widget, const std::vector<std::uint8_t>& png)
{
    // JSON text cannot hold raw bytes. Hex takes two characters for each, so an image of 2 MiB
    // already goes over MAX_MESSAGE, and that send closes the stream.
    send({{"op", "setImage"}, {"widget", widget}, {"png", conv::bytes_to_hex(png)}});
}

void RemoteWindow::setHidden(WidgetHandle widget, bool hidden)
{
    send({{"op", "setHidden"}, {"widget", widget}, {"hidden", hidden}});
}

void RemoteWindow::setEnabled(WidgetHandle widget, bool enabled)
{
    send({{"op", "setEnabled"}, {"widget", widget}, {"enabled", enabled}});
}

void RemoteWindow::setErrorStyle(WidgetHandle widget)
{
    send({{"op", "setErrorStyle"}, {"widget", widget}});
}

void RemoteWindow::setDefaultButton(WidgetHandle button)
{
    send({{"op", "setDefaultButton"}, {"widget", button}});
}

void RemoteWindow::setCancelButton(WidgetHandle button)
{
    send({{"op", "setCancelButton"}, {"widget", button}});
}

void RemoteWindow::focus(WidgetHandle widget)
{
    send({{"op", "focus"}, {"widget", widget}});
}

bool RemoteWindow::isChecked(WidgetHandle checkbox) const
{
    const nlohmann::json answer = request({{"op", "isChecked"}, {"widget", checkbox}});
    // A null answer from a lost host reads as unchecked.
    return answer.is_object() && answer.value("checked", false);
}

void RemoteWindow::setMaxLength(WidgetHandle field, std::size_t length)
{
    send({{"op", "setMaxLength"}, {"widget", field}, {"length", length}});
}

void RemoteWindow::setSecretKind(WidgetHandle field, SecretKind kind)
{
    send({{"op", "setSecretKind"}, {"widget", field}, {"pin", kind == SecretKind::pin}});
}

void RemoteWindow::setMasked(WidgetHandle field, bool masked)
{
    send({{"op", "setMasked"}, {"widget", field}, {"masked", masked}});
}

void RemoteWindow::clearField(WidgetHandle field)
{
    send({{"op", "clearField"}, {"widget", field}});
}

SecretWString RemoteWindow::fieldValue(WidgetHandle field) const
{
    nlohmann::json answer = request({{"op", "fieldValue"}, {"widget", field}});
    SecretWString value;
    if (!answer.is_object() || !answer.contains("value") || !answer["value"].is_string())
        return value;
    // A reference into the answer, not a copy, so that the wipe below reaches the characters the
    // JSON value holds.
    std::string& utf8 = answer["value"].get_ref<std::string&>();
    std::wstring wide = encoding::utf8_to_utf16(utf8);
    // Room is reserved first so that assign need not grow the buffer and leave a part of the
    // secret behind.
    value.reserve(wide.size() + 1);
    value.assign(wide);
    qs::secureZero(wide.data(), wide.capacity() * sizeof(wchar_t));
    wipeString(utf8);
    return value;
}

void RemoteWindow::dispatch(const nlohmann::json& event, const WindowEvents& events)
{
    const std::string kind = event.value("event", "");
    // A negative or missing widget number is ignored, as is an event of another kind.
    if (kind == "clicked" && event.contains("widget") && event["widget"].is_number_unsigned()) {
        if (events.clicked)
            events.clicked(event["widget"].get<WidgetHandle>());
    } else if (kind == "close" && events.closeRequested) {
        events.closeRequested();
    }
}

void RemoteWindow::runModal(const WindowEvents& events)
{
    modal_ = true;
    send({{"op", "runModal"}});
    while (modal_) {
        if (!pending_.empty()) {
            // Taken off the queue before dispatch, so a handler that throws does not leave the
            // event to be delivered again.
            const nlohmann::json event = std::move(pending_.front());
            pending_.pop_front();
            dispatch(event, events);
            continue;
        }
        std::optional<nlohmann::json> message = host_->stream().receive();
        if (!message) {
            // The host died or was ended under an open window: nobody answered it.
            modal_ = false;
            throw WindowGone();
        }
        // A message without "event" is skipped: no request is waiting for it here.
        if (message->contains("event"))
            dispatch(*message, events);
    }
    modal_ = false;
}

void RemoteWindow::stopModal()
{
    // Seen by runModal when the running handler returns. Events still in pending_ stay there for
    // the next run.
    modal_ = false;
    send({{"op", "stopModal"}});
}

void RemoteWindow::close()
{
    // Only the window is told to close; the host process stays until this object is destroyed.
    send({{"op", "close"}});
}

nlohmann::json RemoteWindow::layoutReport() const
{
    return request({{"op", "layoutReport"}});
}

} // namespace toolkit::remote
