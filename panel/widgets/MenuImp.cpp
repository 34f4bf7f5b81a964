/*
 * Keeps the menu's entries in one ordered list and finds them by command id. Adding, replacing and
 * running an entry start from indexOf, whose answer equals the list's size when nothing matches.
 * The refresh in update swaps the start and stop entries through replaceItem.
 */
#include "panel/widgets/MenuImp.h"

#include "panel/src/OrvexSignerHost.h"

#include <algorithm>
#include <stdexcept>

COMMAND_ID itemId(const MenuItem& item)
{
    // Entries without a command share NO_COMMAND, so addItem takes one of them and refuses a
    // second.
    return item.command ? item.command->id() : NO_COMMAND;
}

std::size_t MenuImp::indexOf(COMMAND_ID id) const
{
    const auto found =
        std::find_if(m_items.begin(), m_items.end(), [&](const MenuItem& entry) { return itemId(entry) == id; });
    return static_cast<std::size_t>(found - m_items.begin());
}

void MenuImp::update()
{
    if (m_items.empty())
        return;
    const bool running = control_panel::isRunning();
    const COMMAND_ID wanted = running ? STOP_SERVER : START_SERVER;
    if (indexOf(wanted) < m_items.size())
        return;
    replaceItem(running ? START_SERVER : STOP_SERVER,
                MenuItem{running ? "QSCP-000002" : "QSCP-000001", control_panel::createServerCommand(wanted)});
}

void MenuImp::addItem(const MenuItem& item)
{
    addItem(item, m_items.size());
}

void MenuImp::addItem(const MenuItem& item, std::size_t position)
{
    if (indexOf(itemId(item)) < m_items.size())
        throw std::logic_error("menu item exist");
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(std::min(position, m_items.size())), item);
}

void MenuImp::removeItem(COMMAND_ID id)
{
    std::erase_if(m_items, [&](const MenuItem& item) { return itemId(item) == id; });
}

void MenuImp::replaceItem(COMMAND_ID id, const MenuItem& item)
{
    // Inserting before removing keeps the place: for index 1 of 3 the new entry goes in at 1 and
    // the old one, now at 2, is dropped. If item's id is already in the menu, addItem throws and
    // the old entry stays.
    addItem(item, indexOf(id));
    removeItem(id);
}

bool MenuImp::commandProcessing(COMMAND_ID id)
{
    const std::size_t index = indexOf(id);
    if (index == m_items.size() || !m_items[index].command)
        return false;
    try {
        m_items[index].command->execute();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

MenuItem MenuImp::findMenuItem(COMMAND_ID id) const
{
    const std::size_t index = indexOf(id);
    if (index == m_items.size())
        throw std::logic_error("menu item not found");
    return m_items[index];
}
