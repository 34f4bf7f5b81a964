/*
 * Keeps a window's widgets in memory and plays scripted user steps against them. runModal pulls
 * steps from the toolkit and play sorts them: clicks and the Return and Escape keys end in the
 * caller's WindowEvents, while text steps go to edit, which changes the focused field through
 * replaceSelection. A handler ends the loop by calling stopModal. A WidgetHandle is an index into
 * widgets_, and the transcript names widgets by it, as in #0.
 */
#include "dialogs/toolkit/scripted/ScriptedWindow.h"

#include "base/system/Icon.h"
#include "base/text/Encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace toolkit::scripted
{
ScriptedWindow::ScriptedWindow(ScriptedToolkit& toolkit, std::uint64_t width, std::uint64_t height)
    : toolkit_(toolkit)
{
    toolkit_.record("window " + std::to_string(width) + "x" + std::to_string(height));
}

// Closing writes to the transcript, so the toolkit must outlive its windows. The check avoids a
// second "window closed" line after an explicit close.
ScriptedWindow::~ScriptedWindow()
{
    if (!closed_)
        close();
}

std::string ScriptedWindow::name(WidgetHandle handle)
{
    return "#" + std::to_string(handle);
}

// A handle that addWidget did not return makes at() throw std::out_of_range, which shows up as an
// error in the test.
ScriptedWindow::Widget& ScriptedWindow::widget(WidgetHandle handle)
{
    return widgets_.at(handle);
}

const ScriptedWindow::Widget& ScriptedWindow::widget(WidgetHandle handle) const
{
    return widgets_.at(handle);
}

WidgetHandle ScriptedWindow::addWidget(int id, WidgetKind kind, const Frame& frame, bool visible)
{
    widgets_.push_back(Widget{id, kind, frame, visible, true, false, SecureFieldStorage()});
    // The handle is the position just filled, so the first widget is 0. Nothing in this code
    // removes widgets, which keeps earlier handles valid.
    const WidgetHandle handle = widgets_.size() - 1;
    toolkit_.record("add " + name(handle) + " " + kindName(kind) + " id=" + std::to_string(id) +
                    " frame=" + std::to_string(frame.x) + "," + std::to_string(frame.y) + "," +
                    std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                    (visible ? " visible" : " hidden"));
    return handle;
}

void ScriptedWindow::setText(WidgetHandle handle, std::string_view utf8)
{
    // The result is dropped: the lookup is there to throw on a bad handle before anything is
    // recorded. The other setters with a bare lookup do the same.
    widget(handle);
    toolkit_.record(name(handle) + " text " + inQuotes(utf8));
}

void ScriptedWindow::setFont(WidgetHandle handle, const Font& font)
{
    widget(handle);
    toolkit_.record(name(handle) + " font " + inQuotes(font.name) + " " + std::to_string(font.height));
}

void ScriptedWindow::setImage(WidgetHandle handle, const std::vector<std::uint8_t>& png)
{
    widget(handle);
    // The bundled icon is recognised by comparing its bytes; other images are recorded by size.
    toolkit_.record(name(handle) + " image " +
                    (png == ICON_DATA ? std::string("icon") : std::to_string(png.size()) + " bytes"));
}

void ScriptedWindow::setHidden(WidgetHandle handle, bool hidden)
{
    // Hiding does not move the focus. A hidden field that has the focus ignores text steps until
    // it is shown again, because editedField checks this at each step.
    widget(handle).visible = !hidden;
    toolkit_.record(name(handle) + (hidden ? " hidden" : " visible"));
}

void ScriptedWindow::setEnabled(WidgetHandle handle, bool enabled)
{
    widget(handle).enabled = enabled;
    toolkit_.record(name(handle) + (enabled ? " enabled" : " disabled"));
}

void ScriptedWindow::setErrorStyle(WidgetHandle handle)
{
    widget(handle);
    toolkit_.record(name(handle) + " style red centred");
}

void ScriptedWindow::setDefaultButton(WidgetHandle button)
{
    widget(button);
    // Only the handle is kept; press checks at the time of the key whether the button can be used.
    defaultButton_ = button;
    toolkit_.record(name(button) + " pressed by Return");
}

void ScriptedWindow::setCancelButton(WidgetHandle button)
{
    widget(button);
    cancelButton_ = button;
    toolkit_.record(name(button) + " pressed by Escape");
}

void ScriptedWindow::focus(WidgetHandle handle)
{
    widget(handle);
    // Any widget can take the focus; editedField decides later whether it accepts text.
    focused_ = handle;
    toolkit_.record("focus " + name(handle));
}

bool ScriptedWindow::isChecked(WidgetHandle checkbox) const
{
    return widget(checkbox).checked;
}

void ScriptedWindow::setMaxLength(WidgetHandle field, std::size_t length)
{
    // The storage enforces the limit; replaceSelection records an edit that it refuses.
    widget(field).storage.setMaxLength(length);
    toolkit_.record(name(field) + " max length " + std::to_string(length));
}

void ScriptedWindow::setSecretKind(WidgetHandle field, SecretKind kind)
{
    widget(field);
    toolkit_.record(name(field) + (kind == SecretKind::pin ? " holds a PIN" : " holds a password"));
}

void ScriptedWindow::setMasked(WidgetHandle field, bool masked)
{
    widget(field).masked = masked;
    // Switching the mask changes what the screen shows, so the new look is recorded at once.
    recordShown(field);
}

void ScriptedWindow::clearField(WidgetHandle field)
{
    Widget& w = widget(field);
    w.storage.clear();
    // The old offsets could lie beyond the end of the emptied text.
    w.cursor = w.anchor = 0;
    toolkit_.record(name(field) + " cleared");
}

// Returns the stored value whether or not the field is masked, and writes nothing to the
// transcript.
SecretWString ScriptedWindow::fieldValue(WidgetHandle field) const
{
    return widget(field).storage.value();
}

void ScriptedWindow::recordShown(WidgetHandle handle)
{
    const Widget& w = widget(handle);
    toolkit_.record(name(handle) + " shows " + inQuotes(w.storage.shown(w.masked)));
}

// Plays steps until a handler stops the loop. The flag is tested after each step, so steps queued
// behind the one that stopped it stay in the toolkit for the next window.
void ScriptedWindow::runModal(const WindowEvents& events)
{
    toolkit_.record("modal run");
    running_ = true;
    WindowStep step;
    while (running_) {
        if (!toolkit_.nextWindowStep(step)) {
            ADD_FAILURE() << "the window script ran out with a window open";
            toolkit_.record("> script ran out: close request");
            // The handler gets the chance to end the dialog as it would for a user closing it. If
            // it does not call stopModal, the loop is stopped by force and the transcript says so.
            events.closeRequested();
            if (running_) {
                running_ = false;
                toolkit_.record("modal stop forced");
            }
            break;
        }
        play(step, events);
    }
}

// Only clears the flag; runModal returns once the handler and the current step have finished.
void ScriptedWindow::stopModal()
{
    running_ = false;
    toolkit_.record("modal stop");
}

void ScriptedWindow::close()
{
    closed_ = true;
    toolkit_.record("window closed");
}

void ScriptedWindow::play(const WindowStep& step, const WindowEvents& events)
{
    switch (step.kind) {
    case WindowStep::Kind::click:
        click(step.id, events);
        return;
    case WindowStep::Kind::pressReturn:
        press(defaultButton_, "Return", events);
        return;
    case WindowStep::Kind::pressEscape:
        press(cancelButton_, "Escape", events);
        return;
    case WindowStep::Kind::closeRequest:
        toolkit_.record("> close request");
        events.closeRequested();
        return;
    case WindowStep::Kind::waitForSignal:
        return; // released inside nextWindowStep
    default:
        // The ten kinds from type to selectAll end up here.
        edit(step);
    }
}

void ScriptedWindow::click(int id, const WindowEvents& events)
{
    // Searches from the back, so when several widgets share an id the one added last is clicked.
    auto found =
        std::find_if(widgets_.rbegin(), widgets_.rend(), [id](const Widget& w) { return w.id == id; });
    if (found == widgets_.rend() || !found->visible || !found->enabled) {
        toolkit_.record("> click id=" + std::to_string(id) + " ignored");
        return;
    }
    // Turns the reverse iterator into an index: with three widgets and a match on the last, rend -
    // found is 3 and the handle is 2.
    const WidgetHandle handle = static_cast<WidgetHandle>(widgets_.rend() - found - 1);
    toolkit_.record("> click " + name(handle));
    switch (found->kind) {
    case WidgetKind::button:
        events.clicked(handle);
        return;
    case WidgetKind::checkbox:
        // The box changes before the event goes out, so a handler that calls isChecked sees the
        // new state.
        found->checked = !found->checked;
        toolkit_.record(name(handle) + (found->checked ? " checked" : " unchecked"));
        events.clicked(handle);
        return;
    case WidgetKind::secureField:
        // Moves only the focus; the field's cursor and selection stay where they were.
        focus(handle);
        return;
    default:
        return;
    }
}

void ScriptedWindow::press(WidgetHandle button, const char* key, const WindowEvents& events)
{
    // NONE is tested first, so that it never reaches the widget lookup.
    if (button == NONE || !widget(button).visible || !widget(button).enabled) {
        toolkit_.record(std::string("> ") + key + " ignored");
        return;
    }
    toolkit_.record(std::string("> ") + key + " presses " + name(button));
    events.clicked(button);
}

// Gives the focused widget if it is a secure field that is visible and enabled, otherwise null.
// The check is made anew for each text step.
ScriptedWindow::Widget* ScriptedWindow::editedField()
{
    if (focused_ == NONE)
        return nullptr;
    Widget& w = widget(focused_);
    if (w.kind != WidgetKind::secureField || !w.visible || !w.enabled)
        return nullptr;
    return &w;
}

// Replaces what lies between anchor and cursor, whichever comes first: anchor 5 and cursor 2 give
// start 2 and count 3. Inserting one character there leaves both at 3. A refused edit leaves them
// unmoved. The field must be the focused one, since the refusal line is named after focused_.
void ScriptedWindow::replaceSelection(Widget& field, std::wstring_view inserted)
{
    const std::size_t start = std::min(field.anchor, field.cursor);
    const std::size_t count = std::max(field.anchor, field.cursor) - start;
    if (!field.storage.replace(start, count, inserted)) {
        toolkit_.record(name(focused_) + " refused an edit over the length limit");
        return;
    }
    field.cursor = field.anchor = start + inserted.size();
}

// Edits the focused field as a single-line text entry does; the event line names only the action, never
// the typed characters.
void ScriptedWindow::edit(const WindowStep& step)
{
    // Indexed by the value of the step's kind, so the names must follow the order of the first ten
    // enumerators of WindowStep::Kind.
    static const char* const NAMES[] = {"type",  "paste", "Backspace", "Delete", "Left",
                                        "Right", "Home",  "End",       "select", "select all"};
    std::string line = std::string("> ") + NAMES[static_cast<int>(step.kind)];
    // Counts the converted text, not the UTF-8 bytes of the step.
    if (step.kind == WindowStep::Kind::type || step.kind == WindowStep::Kind::paste)
        line += " " + std::to_string(encoding::utf8_to_utf16(step.text).size()) + " characters";
    if (step.kind == WindowStep::Kind::select)
        line += " " + std::to_string(step.from) + ".." + std::to_string(step.to);
    Widget* field = editedField();
    if (!field) {
        toolkit_.record(line + " ignored: no field to edit");
        return;
    }
    toolkit_.record(line);

    // Size and selection are taken before the edit; the cases below rely on these values.
    const std::size_t size = field->storage.size();
    const std::size_t start = std::min(field->anchor, field->cursor);
    const std::size_t stop = std::max(field->anchor, field->cursor);
    switch (step.kind) {
    case WindowStep::Kind::type: {
        const SecretWString typed(encoding::utf8_to_utf16(step.text));
        // Each character is an edit of its own, and the first one replaces the selection. With a
        // limit of 4 and an empty field, typing abcdef keeps abcd and records two refusals, while
        // pasting it is refused as a whole.
        for (wchar_t c : typed)
            replaceSelection(*field, std::wstring_view(&c, 1));
        break;
    }
    case WindowStep::Kind::paste:
        replaceSelection(*field, SecretWString(encoding::utf8_to_utf16(step.text)).view());
        break;
    case WindowStep::Kind::backspace:
        // Without a selection, one is made of the character before the cursor: at 3 the anchor
        // moves to 2. At the start of the text nothing is removed.
        if (start == stop && start > 0)
            field->anchor = start - 1;
        replaceSelection(*field, {});
        break;
    case WindowStep::Kind::del:
        // The mirror image of Backspace: the selection grows over the character after the cursor,
        // and at the end of the text nothing is removed.
        if (start == stop && stop < size)
            field->cursor = stop + 1;
        replaceSelection(*field, {});
        break;
    case WindowStep::Kind::left:
        // A selection collapses to its near end without a further move: 2..5 goes to 2 on Left and
        // to 5 on Right. Without one the cursor moves by one and stops at the ends of the text.
        field->cursor = field->anchor = (start != stop || start == 0) ? start : start - 1;
        break;
    case WindowStep::Kind::right:
        field->cursor = field->anchor = (start != stop || stop == size) ? stop : stop + 1;
        break;
    case WindowStep::Kind::home:
        field->cursor = field->anchor = 0;
        break;
    case WindowStep::Kind::end:
        field->cursor = field->anchor = size;
        break;
    case WindowStep::Kind::select:
        // Offsets past the end are clamped: 2..99 in a text of five characters selects 2..5. A
        // from greater than to is kept and puts the cursor before the anchor.
        field->anchor = std::min(step.from, size);
        field->cursor = std::min(step.to, size);
        break;
    case WindowStep::Kind::selectAll:
        field->anchor = 0;
        field->cursor = size;
        break;
    default:
        throw std::logic_error("not an edit");
    }
    // Recorded after each step that reached a field, even if only the cursor moved or the edit was
    // refused.
    recordShown(focused_);
}

} // namespace toolkit::scripted
