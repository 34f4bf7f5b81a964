#pragma once

#include "dialogs/toolkit/Toolkit.h"
#include "dialogs/toolkit/remote/HostProcess.h"

#include <deque>
#include <memory>

namespace toolkit::remote
{

// A window shown by a dialog host. Each call goes to the host as one message; the calls that answer
// wait for the host's reply, and the user's events that arrive meanwhile wait for the modal run. Once the
// host is gone every call does nothing and answers empty, and a modal run ends as a close request.
class RemoteWindow : public DialogWindow
{
  public:
    explicit RemoteWindow(std::unique_ptr<HostProcess> host) : host_(std::move(host)) {}
    ~RemoteWindow() override;

    WidgetHandle addWidget(int id, WidgetKind kind, const Frame& frame, bool visible) override;
    void setText(WidgetHandle widget, std::string_view utf8) override;
    void setFont(WidgetHandle widget, const Font& font) override;
    void setImage(WidgetHandle widget, const std::vector<std::uint8_t>& png) override;
    void setHidden(WidgetHandle widget, bool hidden) override;
    void setEnabled(WidgetHandle widget, bool enabled) override;
    void setErrorStyle(WidgetHandle widget) override;
    void setDefaultButton(WidgetHandle button) override;
    void setCancelButton(WidgetHandle button) override;
    void focus(WidgetHandle widget) override;
    bool isChecked(WidgetHandle checkbox) const override;
    void setMaxLength(WidgetHandle field, std::size_t length) override;
    void setSecretKind(WidgetHandle field, SecretKind kind) override;
    void setMasked(WidgetHandle field, bool masked) override;
    void clearField(WidgetHandle field) override;
    SecretWString fieldValue(WidgetHandle field) const override;
    void runModal(const WindowEvents& events) override;
    void stopModal() override;
    void close() override;

    // What the host's window system made of the window: each widget's allocation in layout coordinates,
    // visibility, shown text and red pixels on screen (test support); null when the host is gone.
    nlohmann::json layoutReport() const;

  private:
    void send(const nlohmann::json& message) const;
    // The host's reply to a request; null when the host is gone.
    nlohmann::json request(const nlohmann::json& message) const;
    void dispatch(const nlohmann::json& event, const WindowEvents& events);

    std::unique_ptr<HostProcess> host_;
    WidgetHandle widgets_ = 0;
    bool modal_ = false;
    // Events that came while a reply was awaited, in order.
    mutable std::deque<nlohmann::json> pending_;
};

} // namespace toolkit::remote
