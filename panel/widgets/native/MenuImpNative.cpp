/*
 * Keeps a status item's menu in step with the item list of the base class. Each native entry is
 * followed by a separator, so list position p sits at native index 2p. Adding, replacing and
 * retitling rely on that pairing, and so entry and separator are inserted and removed together.
 */
#include "panel/widgets/native/MenuImpNative.h"

#include "base/errors/BasicException.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/layout/AppDataManager.h"
#include "panel/widgets/native/WidgetImpNative.h"

MenuImpNative::MenuImpNative(toolkit::PanelToolkit& toolkit, const std::string& iconPath)
{
    try {
        m_statusItem = toolkit.createStatusItem();
    } catch (const std::exception&) {
    }
    // A throw and an empty result both end in this one exception.
    if (!m_statusItem)
        throw BasicException(control_panel::localization().message("QSCP-006002"));
    m_statusItem->setIcon(iconPath);
    m_statusItem->setEnabled(true);
}

void MenuImpNative::insertEntry(std::size_t index, const MenuItem& item)
{
    // The handler captures its own copy, since item is only a reference and the press comes later.
    const auto command = item.command;
    // Called from the window system's loop, where nothing may throw: a command reports its own failures.
    m_statusItem->insertEntry(index, shownText(utils::getTextByCode(item.textCode)), itemId(item), [command] {
        try {
            if (command)
                command->execute();
        } catch (...) {
        }
    });
    m_statusItem->insertSeparator(index + 1);
}

void MenuImpNative::addItem(const MenuItem& item)
{
    // With two items the count is 4, so the new one gets list position 2 and native index 4.
    const std::size_t count = m_statusItem->count();
    MenuImp::addItem(item, count / 2);
    insertEntry(count, item);
}

void MenuImpNative::removeItem(COMMAND_ID id)
{
    MenuImp::removeItem(id);
    const auto index = m_statusItem->indexOfTag(id);
    if (!index)
        return;
    // The entry, then its separator.
    m_statusItem->removeAt(*index);
    // The separator has moved into the freed index.
    m_statusItem->removeAt(*index);
}

void MenuImpNative::replaceItem(COMMAND_ID id, const MenuItem& item)
{
    // Looked up before removal, while the tag still exists; an unknown id appends at the end.
    const auto index = m_statusItem->indexOfTag(id);
    const std::size_t place = index ? *index : m_statusItem->count();
    removeItem(id);
    MenuImp::addItem(item, place / 2);
    insertEntry(place, item);
}

void MenuImpNative::enable()
{
    m_statusItem->setEnabled(true);
}

void MenuImpNative::disable()
{
    m_statusItem->setEnabled(false);
}

void MenuImpNative::updateText()
{
    const auto& items = menuItems();
    for (std::size_t position = 0; position < items.size() && 2 * position < m_statusItem->count(); ++position)
        m_statusItem->setEntryTitle(2 * position, shownText(utils::getTextByCode(items[position].textCode)));
}
