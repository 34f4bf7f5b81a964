#pragma once

#include "dialogs/toolkit/Toolkit.h"

#include <poll.h>

#include <cerrno>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the control panel needs of a window system beyond the dialogs: one window that stays open
// beside the others and polls its controls on a repeating timer, a status item with its menu, the
// desktop's dark-theme setting and the main loop. Texts cross as UTF-8 plain text; frames keep the
// lower-left origin of the dialogs' layouts. Everything runs on the thread of the main loop; the
// callbacks handed over here run there too and never throw.
namespace toolkit
{

enum class PanelWidgetKind { label, image, button, link, checkbox, dropDown, tabPanel };

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Colour&) const = default;
};

inline constexpr Colour LINK_BLUE{0, 0, 255};
inline constexpr Colour LINK_WHITE{255, 255, 255};

class PanelWindow
{
  public:
    virtual ~PanelWindow() = default;

    virtual void setTitle(std::string_view utf8) = 0;
    // id names the widget for the user's events and for tests; the window does not interpret it.
    virtual WidgetHandle addWidget(int id, PanelWidgetKind kind, const Frame& frame) = 0;
    virtual void setText(WidgetHandle widget, std::string_view utf8) = 0;
    virtual void setFont(WidgetHandle widget, const Font& font) = 0;
    virtual void setImage(WidgetHandle widget, const std::vector<std::uint8_t>& png) = 0;
    virtual void setHidden(WidgetHandle widget, bool hidden) = 0;
    virtual void setEnabled(WidgetHandle widget, bool enabled) = 0;
    virtual bool isEnabled(WidgetHandle widget) const = 0;
    virtual void setTooltip(WidgetHandle widget, std::string_view utf8) = 0;
    // Links: a flat button whose title is drawn in this colour.
    virtual void setTextColour(WidgetHandle widget, Colour colour) = 0;
    virtual void setChecked(WidgetHandle checkbox, bool checked) = 0;
    virtual bool isChecked(WidgetHandle checkbox) const = 0;
    // Drop-downs: the entries replace the old ones, none selected until selectItem.
    virtual void setItems(WidgetHandle dropDown, const std::vector<std::string>& utf8) = 0;
    virtual void selectItem(WidgetHandle dropDown, int index) = 0;
    // The selected entry's index, -1 when none.
    virtual int selectedItem(WidgetHandle dropDown) const = 0;
    // Tab panels: setTabs makes one tab per caption (the first selected); setTabCaption relabels one.
    virtual void setTabs(WidgetHandle tabPanel, const std::vector<std::string>& utf8) = 0;
    virtual void setTabCaption(WidgetHandle tabPanel, std::size_t tab, std::string_view utf8) = 0;
    virtual int selectedTab(WidgetHandle tabPanel) const = 0;
    // What a button, link or check box runs when the user presses it (a check box after its state
    // changed).
    virtual void onPress(WidgetHandle widget, std::function<void()> action) = 0;

    // Shows the window in front of the others and gives it the focus.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
    // Runs tick every interval from the main loop, for as long as the window exists.
    virtual void startTimer(std::chrono::seconds interval, std::function<void()> tick) = 0;
};

// An icon in the desktop's status area with a menu of entries and separators addressed by index.
class StatusItem
{
  public:
    virtual ~StatusItem() = default;

    // The icon, drawn in the panel's colours (a template image).
    virtual void setIcon(const std::string& path) = 0;
    virtual void insertEntry(std::size_t index, std::string_view utf8Title, int tag, std::function<void()> action) = 0;
    virtual void insertSeparator(std::size_t index) = 0;
    virtual void removeAt(std::size_t index) = 0;
    virtual std::size_t count() const = 0;
    virtual void setEntryTitle(std::size_t index, std::string_view utf8Title) = 0;
    // The index of the first entry with this tag; separators carry none.
    virtual std::optional<std::size_t> indexOfTag(int tag) const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

class PanelToolkit
{
  public:
    virtual ~PanelToolkit() = default;

    // GuiInitError when none can be made.
    virtual std::unique_ptr<PanelWindow> createPanelWindow(std::uint64_t width, std::uint64_t height) = 0;
    virtual std::unique_ptr<StatusItem> createStatusItem() = 0;
    // True when the desktop shows status items (a tray host runs); without one the panel's menu has
    // to be reached from its window.
    virtual bool hasStatusArea() = 0;
    // Runs action from the main loop each time the process receives the signal (SIGTERM, SIGINT,
    // SIGHUP or SIGUSR1), which the caller has blocked in every thread.
    virtual void onSignal(int signal, std::function<void()> action) = 0;
    // True when the desktop asks for a dark theme (on GTK: GNOME's color-scheme "prefer-dark", a theme
    // whose name ends in "-dark", or GTK's prefer-dark setting).
    virtual bool prefersDark() = 0;
    // Delivers events and timer ticks until quitMainLoop.
    virtual void runMainLoop() = 0;
    // Returns once the descriptor can be read or was hung up; a window system delivers its events and
    // ticks meanwhile (the panel's window taking no input). This one only waits.
    virtual void waitUntilReadable(int descriptor)
    {
        pollfd waiting{descriptor, POLLIN, 0};
        while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {
        }
    }
    virtual void quitMainLoop() = 0;
};

} // namespace toolkit
