/*
 * Holds a widget's text and runs its command if it has one. A text given to setText lasts until
 * updateText, which replaces it when the widget has a text code.
 */
#include "panel/widgets/WidgetImp.h"

#include "panel/src/layout/AppDataManager.h"

WidgetImp::WidgetImp(const WidgetInfo& info)
    : m_size(info.size), m_position(info.position), m_textCode(info.textCode), m_text(info.text),
      m_tabIndex(info.tabIndex)
{
}

void WidgetImp::setText(const std::string& text)
{
    m_text = text;
}

std::string WidgetImp::text() const
{
    return m_text;
}

void WidgetImp::updateText()
{
    if (!m_textCode.empty())
        m_text = utils::getTextByCode(m_textCode);
}

COMMAND_ID WidgetImp::commandId() const
{
    return NO_COMMAND;
}

void WidgetImp::processCommand()
{
    if (m_command)
        m_command->execute();
}
