#pragma once

#include "dialogs/toolkit/PanelToolkit.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

// The panel's side of the scripted back-end (test support only): the main loop plays a script of user
// actions and timer ticks; every change of what the screen would show goes to a transcript, and the
// state of each widget and menu entry can be read back.
namespace toolkit::scripted
{

struct PanelStep {
    enum class Kind {
        tick,       // the window's timer fires
        // What the user cannot reach (a hidden or disabled widget) is left alone.
        press,      // the button, link or check box with this id (a check box changes state first)
        chooseItem, // the user picks entry `index` of the drop-down with this id
        chooseTab,  // the user picks tab `index` of the tab panel with this id
        menuEntry,  // the user picks the status menu's entry at `index`
        theme,      // the desktop switches to the dark theme (index 1) or the light one (index 0)
        quit,       // the main loop ends
        signal,     // the process receives signal `id`
    };
    Kind kind;
    int id = 0;
    int index = 0;
};

PanelStep tick();
PanelStep press(int id);
PanelStep chooseItem(int id, int index);
PanelStep chooseTab(int id, int index);
PanelStep menuEntry(int index);
PanelStep darkTheme(bool dark);
PanelStep quit();
PanelStep signal(int signal);

// What one widget shows.
struct PanelWidgetState {
    int id = 0;
    PanelWidgetKind kind = PanelWidgetKind::label;
    Frame frame;
    std::string text;
    std::string tooltip;
    bool hidden = false;
    bool enabled = true;
    bool checked = false;
    bool hasImage = false;
    std::optional<Colour> colour;
    Font font;
    std::vector<std::string> items; // drop-down entries or tab captions
    int selected = -1;              // selected entry or tab
    std::function<void()> action;
};

// One entry of the status menu; a separator has no tag.
struct MenuEntryState {
    std::string title;
    std::optional<int> tag;
    std::function<void()> action;
};

class ScriptedPanelToolkit;

class ScriptedPanelWindow : public PanelWindow
{
  public:
    ScriptedPanelWindow(ScriptedPanelToolkit& toolkit, std::uint64_t width, std::uint64_t height);
    ~ScriptedPanelWindow() override;

    void setTitle(std::string_view utf8) override;
    WidgetHandle addWidget(int id, PanelWidgetKind kind, const Frame& frame) override;
    void setText(WidgetHandle widget, std::string_view utf8) override;
    void setFont(WidgetHandle widget, const Font& font) override;
    void setImage(WidgetHandle widget, const std::vector<std::uint8_t>& png) override;
    void setHidden(WidgetHandle widget, bool hidden) override;
    void setEnabled(WidgetHandle widget, bool enabled) override;
    bool isEnabled(WidgetHandle widget) const override;
    void setTooltip(WidgetHandle widget, std::string_view utf8) override;
    void setTextColour(WidgetHandle widget, Colour colour) override;
    void setChecked(WidgetHandle checkbox, bool checked) override;
    bool isChecked(WidgetHandle checkbox) const override;
    void setItems(WidgetHandle dropDown, const std::vector<std::string>& utf8) override;
    void selectItem(WidgetHandle dropDown, int index) override;
    int selectedItem(WidgetHandle dropDown) const override;
    void setTabs(WidgetHandle tabPanel, const std::vector<std::string>& utf8) override;
    void setTabCaption(WidgetHandle tabPanel, std::size_t tab, std::string_view utf8) override;
    int selectedTab(WidgetHandle tabPanel) const override;
    void onPress(WidgetHandle widget, std::function<void()> action) override;
    void show() override;
    void hide() override;
    void close() override;
    bool isVisible() const override;
    void startTimer(std::chrono::seconds interval, std::function<void()> tick) override;

    const std::string& title() const { return title_; }
    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    // The first widget added with this id; the test fails (std::out_of_range) when there is none.
    const PanelWidgetState& widget(int id) const;
    const std::vector<PanelWidgetState>& widgets() const { return widgets_; }
    std::optional<std::chrono::seconds> timerInterval() const { return interval_; }
    void fireTimer() const;

  private:
    friend class ScriptedPanelToolkit;
    PanelWidgetState& at(WidgetHandle handle);
    const PanelWidgetState& at(WidgetHandle handle) const;
    PanelWidgetState& byId(int id);
    void record(WidgetHandle handle, const std::string& change);

    ScriptedPanelToolkit& toolkit_;
    std::uint64_t width_;
    std::uint64_t height_;
    std::string title_;
    std::vector<PanelWidgetState> widgets_;
    bool visible_ = false;
    std::optional<std::chrono::seconds> interval_;
    std::function<void()> tick_;
};

class ScriptedStatusItem : public StatusItem
{
  public:
    explicit ScriptedStatusItem(ScriptedPanelToolkit& toolkit);
    ~ScriptedStatusItem() override;

    void setIcon(const std::string& path) override;
    void insertEntry(std::size_t index, std::string_view utf8Title, int tag, std::function<void()> action) override;
    void insertSeparator(std::size_t index) override;
    void removeAt(std::size_t index) override;
    std::size_t count() const override;
    void setEntryTitle(std::size_t index, std::string_view utf8Title) override;
    std::optional<std::size_t> indexOfTag(int tag) const override;
    void setEnabled(bool enabled) override;

    const std::vector<MenuEntryState>& entries() const { return entries_; }
    const std::string& icon() const { return icon_; }
    bool enabled() const { return enabled_; }

  private:
    ScriptedPanelToolkit& toolkit_;
    std::vector<MenuEntryState> entries_;
    std::string icon_;
    bool enabled_ = true;
};

class ScriptedPanelToolkit : public PanelToolkit
{
  public:
    void addSteps(const std::vector<PanelStep>& steps);
    void setDark(bool dark);
    void setStatusArea(bool present) { statusArea_ = present; }
    // Delivers the signal to the action registered for it, if any.
    void deliverSignal(int signal);

    std::unique_ptr<PanelWindow> createPanelWindow(std::uint64_t width, std::uint64_t height) override;
    std::unique_ptr<StatusItem> createStatusItem() override;
    bool prefersDark() override { return dark_; }
    bool hasStatusArea() override { return statusArea_; }
    void onSignal(int signal, std::function<void()> action) override;
    // Plays the script until it runs out or a step ends the loop.
    void runMainLoop() override;
    void quitMainLoop() override;

    // The window and status item made last and still alive (null otherwise).
    ScriptedPanelWindow* window() const { return window_; }
    ScriptedStatusItem* statusItem() const { return statusItem_; }
    // The status menu as one line per entry: its title, or "-" for a separator.
    std::vector<std::string> menuTitles() const;
    std::vector<std::string> transcript() const { return transcript_; }
    void clearTranscript() { transcript_.clear(); }
    std::size_t stepsLeft() const { return steps_.size(); }

  private:
    friend class ScriptedPanelWindow;
    friend class ScriptedStatusItem;
    void record(std::string line) { transcript_.push_back(std::move(line)); }
    void play(const PanelStep& step);

    std::deque<PanelStep> steps_;
    std::vector<std::string> transcript_;
    bool dark_ = false;
    bool statusArea_ = true;
    std::map<int, std::function<void()>> signalActions_;
    bool quit_ = false;
    ScriptedPanelWindow* window_ = nullptr;
    ScriptedStatusItem* statusItem_ = nullptr;
};

} // namespace toolkit::scripted
