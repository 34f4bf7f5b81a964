/*
 * Wraps the window that RemoteToolkit creates in one that forwards each call to it and steps in
 * only when the dialog runs. runModal then gives the inner window callbacks of its own, which
 * store a layout report in the toolkit and pass the event on. Reports of all windows of one
 * toolkit share a single list in the order of their events, guarded by a mutex. A window keeps a
 * reference to its toolkit, so the toolkit must outlive it.
 */
#pragma once

#include "dialogs/toolkit/remote/RemoteToolkit.h"
#include "dialogs/toolkit/remote/RemoteWindow.h"

#include <memory>
#include <mutex>
#include <vector>

// The dialog host's back-end, recording the host's layout report of each window at every user event
// just before the dialog's handler runs: what the screen showed when the user pressed OK or Cancel.
class ReportingToolkit : public toolkit::remote::RemoteToolkit
{
  public:
    using RemoteToolkit::RemoteToolkit;

    std::unique_ptr<toolkit::DialogWindow> createWindow(std::uint64_t width, std::uint64_t height) override;

    // Returns a copy made under the lock, so a caller can walk through it while further events add
    // reports.
    std::vector<nlohmann::json> reports() const
    {
        const std::lock_guard lock(mutex_);
        return reports_;
    }

  private:
    class Window;
    void record(nlohmann::json report)
    {
        const std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
    }

    mutable std::mutex mutex_;
    std::vector<nlohmann::json> reports_;
};

class ReportingToolkit::Window : public toolkit::DialogWindow
{
  public:
    // Members are initialised in the order of their declaration, so window_ must stay declared
    // before remote_: the cast reads the member, since the parameter has been moved from by then.
    // A window that is no RemoteWindow makes the cast throw std::bad_cast.
    Window(ReportingToolkit& owner, std::unique_ptr<toolkit::DialogWindow> window)
        : owner_(owner), window_(std::move(window)), remote_(dynamic_cast<toolkit::remote::RemoteWindow&>(*window_))
    {
    }
    toolkit::WidgetHandle addWidget(int id, toolkit::WidgetKind kind, const toolkit::Frame& frame,
                                    bool visible) override
    {
        return window_->addWidget(id, kind, frame, visible);
    }
    void setText(toolkit::WidgetHandle w, std::string_view t) override { window_->setText(w, t); }
    void setFont(toolkit::WidgetHandle w, const toolkit::Font& f) override { window_->setFont(w, f); }
    void setImage(toolkit::WidgetHandle w, const std::vector<std::uint8_t>& p) override { window_->setImage(w, p); }
    void setHidden(toolkit::WidgetHandle w, bool h) override { window_->setHidden(w, h); }
    void setEnabled(toolkit::WidgetHandle w, bool e) override { window_->setEnabled(w, e); }
    void setErrorStyle(toolkit::WidgetHandle w) override { window_->setErrorStyle(w); }
    void setDefaultButton(toolkit::WidgetHandle w) override { window_->setDefaultButton(w); }
    void setCancelButton(toolkit::WidgetHandle w) override { window_->setCancelButton(w); }
    void focus(toolkit::WidgetHandle w) override { window_->focus(w); }
    bool isChecked(toolkit::WidgetHandle w) const override { return window_->isChecked(w); }
    void setMaxLength(toolkit::WidgetHandle w, std::size_t l) override { window_->setMaxLength(w, l); }
    void setSecretKind(toolkit::WidgetHandle w, toolkit::SecretKind k) override { window_->setSecretKind(w, k); }
    void setMasked(toolkit::WidgetHandle w, bool m) override { window_->setMasked(w, m); }
    void clearField(toolkit::WidgetHandle w) override { window_->clearField(w); }
    SecretWString fieldValue(toolkit::WidgetHandle w) const override { return window_->fieldValue(w); }
    void stopModal() override { window_->stopModal(); }
    void close() override { window_->close(); }
    void runModal(const toolkit::WindowEvents& events) override
    {
        toolkit::WindowEvents recorded;
        // The report comes before the handler because the handler may change or close the window.
        // The lambdas capture the caller's events by reference, so they are valid only while this
        // call runs.
        recorded.clicked = [&](toolkit::WidgetHandle widget) {
            owner_.record(remote_.layoutReport());
            events.clicked(widget);
        };
        recorded.closeRequested = [&] {
            owner_.record(remote_.layoutReport());
            events.closeRequested();
        };
        window_->runModal(recorded);
    }

  private:
    ReportingToolkit& owner_;
    std::unique_ptr<toolkit::DialogWindow> window_;
    toolkit::remote::RemoteWindow& remote_;
};

inline std::unique_ptr<toolkit::DialogWindow> ReportingToolkit::createWindow(std::uint64_t width,
                                                                             std::uint64_t height)
{
    // The qualified call reaches the base class's version; an unqualified one would call this
    // function again without end.
    return std::make_unique<Window>(*this, RemoteToolkit::createWindow(width, height));
}
