/*
 * Stands in for the window system in tests: it keeps panel windows and a status item as plain
 * state and plays a scripted list of user actions against them. Windows and the status item
 * register themselves with the toolkit when built, and the toolkit holds plain pointers to them,
 * not ownership. Steps are queued with addSteps; runMainLoop then hands them one at a time to
 * play, which changes the state or runs the action the panel had stored. Most changes and steps
 * are also passed to the toolkit's record, so that their order can be checked.
 */
#include "dialogs/toolkit/scripted/ScriptedPanel.h"

#include "dialogs/toolkit/scripted/ScriptedToolkit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace toolkit::scripted
{
namespace
{

const char* kindName(PanelWidgetKind kind)
{
    switch (kind) {
    case PanelWidgetKind::label:
        return "label";
    case PanelWidgetKind::image:
        return "image";
    case PanelWidgetKind::button:
        return "button";
    case PanelWidgetKind::link:
        return "link";
    case PanelWidgetKind::checkbox:
        return "checkbox";
    case PanelWidgetKind::dropDown:
        return "drop-down";
    case PanelWidgetKind::tabPanel:
        return "tab panel";
    }
    // Reached only by a value outside the enumeration, as each kind in the switch returns.
    return "?";
}

std::string yesNo(bool value)
{
    return value ? "yes" : "no";
}

std::string listed(const std::vector<std::string>& texts)
{
    std::string line = "[";
    // A length above 1 means that a text already follows the bracket, so a comma is due. No texts
    // give "[]".
    for (const auto& text : texts)
        line += (line.size() > 1 ? "," : "") + inQuotes(text);
    return line + "]";
}

// Runs a user's action as the window system would: an exception escaping it is a fault of the panel.
void deliver(const std::function<void()>& action, const std::string& what)
{
    // A widget or menu entry without an action is allowed: using it does nothing.
    if (!action)
        return;
    try {
        action();
    } catch (const std::exception& error) {
        // ADD_FAILURE marks the test as failed but does not stop it, so the remaining steps are
        // still played.
        ADD_FAILURE() << what << " let an exception escape: " << error.what();
    } catch (...) {
        ADD_FAILURE() << what << " let an exception escape";
    }
}

} // namespace

// The functions from here to signal build steps from kind, id and index, in that order; play reads
// only the fields its kind needs.
PanelStep tick()
{
    return {PanelStep::Kind::tick};
}
PanelStep press(int id)
{
    return {PanelStep::Kind::press, id};
}
PanelStep chooseItem(int id, int index)
{
    return {PanelStep::Kind::chooseItem, id, index};
}
PanelStep chooseTab(int id, int index)
{
    return {PanelStep::Kind::chooseTab, id, index};
}
PanelStep menuEntry(int index)
{
    // Menu entries are picked by position, so the id is only a filler.
    return {PanelStep::Kind::menuEntry, 0, index};
}
PanelStep darkTheme(bool dark)
{
    // The theme travels in the index: 1 for dark, 0 for light.
    return {PanelStep::Kind::theme, 0, dark ? 1 : 0};
}
PanelStep quit()
{
    return {PanelStep::Kind::quit};
}

PanelStep signal(int signal)
{
    // The signal number travels in the id field.
    return {PanelStep::Kind::signal, signal};
}

// --- window

ScriptedPanelWindow::ScriptedPanelWindow(ScriptedPanelToolkit& toolkit, std::uint64_t width, std::uint64_t height)
    : toolkit_(toolkit), width_(width), height_(height)
{
    // A newer window takes the place of an older one, and window steps act on the newest. The
    // toolkit must outlive its windows, since the destructor uses it too.
    toolkit_.window_ = this;
    toolkit_.record("window " + std::to_string(width) + "x" + std::to_string(height));
}

ScriptedPanelWindow::~ScriptedPanelWindow()
{
    // If window B was made after A, destroying A must leave B registered.
    if (toolkit_.window_ == this)
        toolkit_.window_ = nullptr;
}

PanelWidgetState& ScriptedPanelWindow::at(WidgetHandle handle)
{
    // A handle that addWidget never gave out throws std::out_of_range.
    return widgets_.at(handle);
}

const PanelWidgetState& ScriptedPanelWindow::at(WidgetHandle handle) const
{
    return widgets_.at(handle);
}

const PanelWidgetState& ScriptedPanelWindow::widget(int id) const
{
    // Ids are searched in the order of adding, so of two widgets with the same id the first is
    // found.
    for (const auto& widget : widgets_)
        if (widget.id == id)
            return widget;
    throw std::out_of_range("no widget " + std::to_string(id));
}

PanelWidgetState& ScriptedPanelWindow::byId(int id)
{
    // The cast is valid because this object is not const here; it lets both forms share one
    // search.
    return const_cast<PanelWidgetState&>(std::as_const(*this).widget(id));
}

void ScriptedPanelWindow::record(WidgetHandle handle, const std::string& change)
{
    // The log names the widget by its id, not by its handle, so entries do not depend on the order
    // of adding.
    toolkit_.record("widget " + std::to_string(at(handle).id) + " " + change);
}

void ScriptedPanelWindow::setTitle(std::string_view utf8)
{
    title_ = utf8;
    toolkit_.record("window title=" + inQuotes(utf8));
}

WidgetHandle ScriptedPanelWindow::addWidget(int id, PanelWidgetKind kind, const Frame& frame)
{
    PanelWidgetState state;
    state.id = id;
    state.kind = kind;
    state.frame = frame;
    widgets_.push_back(std::move(state));
    toolkit_.record("add " + std::to_string(id) + " " + kindName(kind) + " at " + std::to_string(frame.x) + "," +
                    std::to_string(frame.y) + " size " + std::to_string(frame.width) + "x" +
                    std::to_string(frame.height));
    // The handle is the position in widgets_: 0 for the first. Nothing here removes a widget, so
    // handles stay valid.
    return widgets_.size() - 1;
}

void ScriptedPanelWindow::setText(WidgetHandle widget, std::string_view utf8)
{
    at(widget).text = utf8;
    record(widget, "text=" + inQuotes(utf8));
}

void ScriptedPanelWindow::setFont(WidgetHandle widget, const Font& font)
{
    // The font is only stored and does not appear in the log; a test has to look at the widget's
    // state.
    at(widget).font = font;
}

void ScriptedPanelWindow::setImage(WidgetHandle widget, const std::vector<std::uint8_t>& png)
{
    // The picture itself is not kept, only whether there is one; empty data counts as no image.
    at(widget).hasImage = !png.empty();
    record(widget, "image of " + std::to_string(png.size()) + " bytes");
}

void ScriptedPanelWindow::setHidden(WidgetHandle widget, bool hidden)
{
    at(widget).hidden = hidden;
    record(widget, "hidden=" + yesNo(hidden));
}

void ScriptedPanelWindow::setEnabled(WidgetHandle widget, bool enabled)
{
    at(widget).enabled = enabled;
    record(widget, "enabled=" + yesNo(enabled));
}

bool ScriptedPanelWindow::isEnabled(WidgetHandle widget) const
{
    return at(widget).enabled;
}

void ScriptedPanelWindow::setTooltip(WidgetHandle widget, std::string_view utf8)
{
    at(widget).tooltip = utf8;
    record(widget, "tooltip=" + inQuotes(utf8));
}

void ScriptedPanelWindow::setTextColour(WidgetHandle widget, Colour colour)
{
    at(widget).colour = colour;
    record(widget, "colour=" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
                       std::to_string(colour.blue));
}

void ScriptedPanelWindow::setChecked(WidgetHandle checkbox, bool checked)
{
    // Setting the state from the program does not run the widget's action, unlike a press step.
    at(checkbox).checked = checked;
    record(checkbox, "checked=" + yesNo(checked));
}

bool ScriptedPanelWindow::isChecked(WidgetHandle checkbox) const
{
    return at(checkbox).checked;
}

void ScriptedPanelWindow::setItems(WidgetHandle dropDown, const std::vector<std::string>& utf8)
{
    at(dropDown).items = utf8;
    // New items drop the old choice, as its index could now name another text; -1 means nothing is
    // selected.
    at(dropDown).selected = -1;
    record(dropDown, "items=" + listed(utf8));
}

void ScriptedPanelWindow::selectItem(WidgetHandle dropDown, int index)
{
    auto& state = at(dropDown);
    // With three items, index 2 is selected, while 3 or -1 clears the selection.
    state.selected = index >= 0 && static_cast<std::size_t>(index) < state.items.size() ? index : -1;
    record(dropDown, "selected=" + std::to_string(state.selected));
}

int ScriptedPanelWindow::selectedItem(WidgetHandle dropDown) const
{
    return at(dropDown).selected;
}

void ScriptedPanelWindow::setTabs(WidgetHandle tabPanel, const std::vector<std::string>& utf8)
{
    at(tabPanel).items = utf8;
    // Unlike a drop-down, a tab panel that has tabs starts with the first one selected.
    at(tabPanel).selected = utf8.empty() ? -1 : 0;
    record(tabPanel, "tabs=" + listed(utf8));
}

void ScriptedPanelWindow::setTabCaption(WidgetHandle tabPanel, std::size_t tab, std::string_view utf8)
{
    // Captions share the items list with drop-down entries. A tab that does not exist throws
    // std::out_of_range.
    at(tabPanel).items.at(tab) = utf8;
    record(tabPanel, "tab " + std::to_string(tab) + "=" + inQuotes(utf8));
}

int ScriptedPanelWindow::selectedTab(WidgetHandle tabPanel) const
{
    return at(tabPanel).selected;
}

void ScriptedPanelWindow::onPress(WidgetHandle widget, std::function<void()> action)
{
    // A widget has one action; a second call replaces the first.
    at(widget).action = std::move(action);
}

void ScriptedPanelWindow::show()
{
    visible_ = true;
    toolkit_.record("window show");
}

void ScriptedPanelWindow::hide()
{
    visible_ = false;
    toolkit_.record("window hide");
}

void ScriptedPanelWindow::close()
{
    // Same state as hide, with another log entry. The window stays registered until it is
    // destroyed, so later steps still reach it.
    visible_ = false;
    toolkit_.record("window close");
}

bool ScriptedPanelWindow::isVisible() const
{
    return visible_;
}

void ScriptedPanelWindow::startTimer(std::chrono::seconds interval, std::function<void()> tick)
{
    // No clock runs: the interval is stored and logged, and the action runs only when the script
    // plays a tick.
    interval_ = interval;
    tick_ = std::move(tick);
    toolkit_.record("timer every " + std::to_string(interval.count()) + " s");
}

void ScriptedPanelWindow::fireTimer() const
{
    // The failure is only reported here; deliver then returns at once because the action is empty.
    if (!tick_)
        ADD_FAILURE() << "the script ticks a window without a timer";
    deliver(tick_, "the timer's tick");
}

// --- status item

ScriptedStatusItem::ScriptedStatusItem(ScriptedPanelToolkit& toolkit) : toolkit_(toolkit)
{
    // Registration follows the window's rule: the newest item is current, and destroying an older
    // one leaves it alone.
    toolkit_.statusItem_ = this;
    toolkit_.record("status item");
}

ScriptedStatusItem::~ScriptedStatusItem()
{
    if (toolkit_.statusItem_ == this)
        toolkit_.statusItem_ = nullptr;
}

void ScriptedStatusItem::setIcon(const std::string& path)
{
    icon_ = path;
    toolkit_.record("status icon " + inQuotes(path));
}

void ScriptedStatusItem::insertEntry(std::size_t index, std::string_view utf8Title, int tag,
                                     std::function<void()> action)
{
    // An index past the end appends: in a menu of 3, index 7 becomes position 3.
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(std::min(index, entries_.size())),
                    MenuEntryState{std::string(utf8Title), tag, std::move(action)});
    toolkit_.record("menu insert " + std::to_string(index) + " " + inQuotes(utf8Title) + " tag " +
                    std::to_string(tag));
}

void ScriptedStatusItem::insertSeparator(std::size_t index)
{
    // A separator takes a position like an entry, so the indexes behind it move up by one.
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(std::min(index, entries_.size())),
                    MenuEntryState{});
    toolkit_.record("menu separator " + std::to_string(index));
}

void ScriptedStatusItem::removeAt(std::size_t index)
{
    // Erasing past the end would be undefined behaviour, so it becomes a test failure and the menu
    // stays as it was.
    if (index >= entries_.size()) {
        ADD_FAILURE() << "menu entry " << index << " removed from a menu of " << entries_.size();
        return;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    toolkit_.record("menu remove " + std::to_string(index));
}

std::size_t ScriptedStatusItem::count() const
{
    return entries_.size();
}

void ScriptedStatusItem::setEntryTitle(std::size_t index, std::string_view utf8Title)
{
    entries_.at(index).title = utf8Title;
    toolkit_.record("menu title " + std::to_string(index) + " " + inQuotes(utf8Title));
}

std::optional<std::size_t> ScriptedStatusItem::indexOfTag(int tag) const
{
    // The first match wins. The index holds only until the next insertion or removal before it.
    for (std::size_t index = 0; index < entries_.size(); ++index)
        if (entries_[index].tag == tag)
            return index;
    return std::nullopt;
}

void ScriptedStatusItem::setEnabled(bool enabled)
{
    enabled_ = enabled;
    toolkit_.record("menu enabled=" + yesNo(enabled));
}

// --- toolkit

void ScriptedPanelToolkit::addSteps(const std::vector<PanelStep>& steps)
{
    // Steps go to the end of the queue, so an action may add more while the loop runs and they are
    // played too.
    steps_.insert(steps_.end(), steps.begin(), steps.end());
}

void ScriptedPanelToolkit::setDark(bool dark)
{
    dark_ = dark;
    record(std::string("theme ") + (dark ? "dark" : "light"));
}

std::unique_ptr<PanelWindow> ScriptedPanelToolkit::createPanelWindow(std::uint64_t width, std::uint64_t height)
{
    // The caller owns the window; the toolkit knows it through the pointer set in the constructor.
    return std::make_unique<ScriptedPanelWindow>(*this, width, height);
}

std::unique_ptr<StatusItem> ScriptedPanelToolkit::createStatusItem()
{
    return std::make_unique<ScriptedStatusItem>(*this);
}

void ScriptedPanelToolkit::runMainLoop()
{
    // Cleared so that the loop can run again after a quit, going on with the steps left over.
    quit_ = false;
    // An empty queue also ends the loop, so a script without a quit step does not hang.
    while (!quit_ && !steps_.empty()) {
        // Copied and removed before it is played: pop_front destroys the element, and an action
        // that enters the loop again must go on with the next step.
        const PanelStep step = steps_.front();
        steps_.pop_front();
        play(step);
    }
}

void ScriptedPanelToolkit::onSignal(int signal, std::function<void()> action)
{
    // One action is kept for each signal number; a later call replaces it.
    signalActions_[signal] = std::move(action);
}

void ScriptedPanelToolkit::deliverSignal(int signal)
{
    record("signal " + std::to_string(signal));
    const auto found = signalActions_.find(signal);
    // No real signal is raised. The action is called directly, not through deliver, so an
    // exception from it leaves the main loop.
    if (found != signalActions_.end() && found->second)
        found->second();
}

void ScriptedPanelToolkit::quitMainLoop()
{
    // The step being played still finishes; the loop looks at the flag before it takes the next
    // one.
    quit_ = true;
    record("main loop quits");
}

// One user action or tick, delivered as the window system would deliver it.
void ScriptedPanelToolkit::play(const PanelStep& step)
{
    const auto needWindow = [&] {
        if (window_ == nullptr)
            ADD_FAILURE() << "the script acts on a window that does not exist";
        // Returning false lets the step be skipped after the failure is reported, instead of using
        // a null pointer.
        return window_ != nullptr;
    };
    switch (step.kind) {
    case PanelStep::Kind::tick:
        record("tick");
        if (needWindow())
            window_->fireTimer();
        break;
    case PanelStep::Kind::press:
        if (needWindow()) {
            // An unknown id throws std::out_of_range here, outside deliver, and so ends the main
            // loop.
            auto& widget = window_->byId(step.id);
            record("press " + std::to_string(step.id));
            // A user cannot press a disabled or hidden widget, so neither the check mark changes
            // nor the action runs.
            if (!widget.enabled || widget.hidden) {
                record("press ignored");
                break;
            }
            // Toggled before the action runs, so that isChecked called from the action already
            // gives the new state.
            if (widget.kind == PanelWidgetKind::checkbox)
                widget.checked = !widget.checked;
            deliver(widget.action, "pressing widget " + std::to_string(step.id));
        }
        break;
    case PanelStep::Kind::chooseItem:
    case PanelStep::Kind::chooseTab:
        if (needWindow()) {
            auto& widget = window_->byId(step.id);
            record("choose " + std::to_string(step.id) + " " + std::to_string(step.index));
            // A choice only changes the selection and runs no action; the panel sees it when it
            // next asks for the selected item or tab.
            if (!widget.enabled || widget.hidden)
                record("choice ignored");
            else if (step.index < 0 || static_cast<std::size_t>(step.index) >= widget.items.size())
                ADD_FAILURE() << "widget " << step.id << " has no entry " << step.index;
            else
                widget.selected = step.index;
        }
        break;
    case PanelStep::Kind::menuEntry:
        // A negative index becomes a huge number in the cast, so this one comparison rejects it as
        // well.
        if (statusItem_ == nullptr || static_cast<std::size_t>(step.index) >= statusItem_->entries().size()) {
            ADD_FAILURE() << "the script picks a menu entry that does not exist: " << step.index;
            break;
        }
        record("menu pick " + std::to_string(step.index));
        deliver(statusItem_->entries()[static_cast<std::size_t>(step.index)].action,
                "menu entry " + std::to_string(step.index));
        break;
    case PanelStep::Kind::theme:
        setDark(step.index != 0);
        break;
    case PanelStep::Kind::quit:
        quitMainLoop();
        break;
    case PanelStep::Kind::signal:
        deliverSignal(step.id);
        break;
    }
}

std::vector<std::string> ScriptedPanelToolkit::menuTitles() const
{
    std::vector<std::string> titles;
    // Without a status item the list is empty. An entry with tag 0 is listed as "-", whatever its
    // title.
    if (statusItem_ != nullptr)
        for (const auto& entry : statusItem_->entries())
            titles.push_back(entry.tag ? entry.title : "-");
    return titles;
}

} // namespace toolkit::scripted
