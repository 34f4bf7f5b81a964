/*
 * Push button, link and checkbox share one constructor, which creates the widget, stores the
 * command and routes presses to processCommand. The link adds a theme-dependent colour and a
 * tooltip. The checkbox adds a remembered state, which isChanged compares with the live one.
 */
#include "panel/widgets/native/ButtonImpNative.h"

#include "panel/widgets/WidgetTexts.h"

ButtonImpNative::ButtonImpNative(const ButtonInfo& info, NativeParent parent) : ButtonImpNative(info, BUTTON, parent) {}

ButtonImpNative::ButtonImpNative(const ButtonInfo& info, WIDGET_TYPE kind, NativeParent parent)
    : WidgetImpNative(info.info, kind, parent, info.id)
{
    m_command = info.command;
    window().setFont(handle(), FONT);
    show(info.info.text);
    // The window system calls in from its loop, where nothing may throw: a command reports its own
    // failures.
    window().onPress(handle(), [this] {
        try {
            processCommand();
        } catch (...) {
        }
    });
}

void ButtonImpNative::setText(const std::string& text)
{
    WidgetImpNative::setText(text);
    show(text);
}

COMMAND_ID ButtonImpNative::commandId() const
{
    return m_command ? m_command->id() : NO_COMMAND;
}

void ButtonImpNative::processCommand()
{
    if (!m_command)
        return;
    // Disabling comes before execute, so the button is already off while the command runs; nothing
    // here turns it on again, even if the command throws.
    if (m_command->id() == START_SERVER || m_command->id() == STOP_SERVER)
        setEnable(false);
    m_command->execute();
}

SyslinkImpNative::SyslinkImpNative(const ButtonInfo& info, NativeParent parent)
    : ButtonImpNative(info, SYSLINK, parent)
{
    setTextColor();
    // The base constructor has already stored the command, so commandId is usable here.
    const auto tooltip = getTooltipText(commandId());
    if (!tooltip.empty())
        updateTooltipText(tooltip);
}

void SyslinkImpNative::updateText()
{
    ButtonImpNative::updateText();
    setTextColor();
}

void SyslinkImpNative::setTextColor()
{
    window().setTextColour(handle(), panelToolkit().prefersDark() ? toolkit::LINK_WHITE : toolkit::LINK_BLUE);
}

CheckboxImpNative::CheckboxImpNative(const ButtonInfo& info, NativeParent parent)
    : ButtonImpNative(info, CHECKBOX, parent), m_lastState(getCheckBoxStateById(info.id))
{
    window().setChecked(handle(), m_lastState);
}

bool CheckboxImpNative::isChecked() const
{
    return window().isChecked(handle());
}

bool CheckboxImpNative::isChanged()
{
    // After the user ticks a clear box, the first call returns true and the next false; two
    // toggles between calls go unnoticed.
    const bool previous = m_lastState;
    m_lastState = isChecked();
    return m_lastState != previous;
}

void CheckboxImpNative::showStored(bool checked)
{
    // Remembering the value first keeps the next isChanged from reporting it as the user's change.
    m_lastState = checked;
    if (isChecked() != checked)
        window().setChecked(handle(), checked);
}
