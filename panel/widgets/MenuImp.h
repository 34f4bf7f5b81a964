#pragma once

#include "panel/src/Command.h"
#include "panel/widgets/Uncopyable.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A menu entry: its title's message code and its command, whose id names the entry.
struct MenuItem {
    std::string textCode;
    std::shared_ptr<Command> command;
};

// The status menu's entries by command id, apart from how a window system shows them.
class MenuImp : private Uncopyable
{
  public:
    MenuImp() = default;
    virtual ~MenuImp() = default;

    virtual void show() = 0;
    // Offers the start entry while the server is stopped and the stop entry while it runs, in the
    // same place.
    virtual void update();
    // Appends; std::logic_error "menu item exist" when an entry has the item's id already.
    virtual void addItem(const MenuItem& item);
    // Removes every entry with that id.
    virtual void removeItem(COMMAND_ID id);
    // Puts item where the entry with that id stands (at the end when there is none) and removes that
    // entry.
    virtual void replaceItem(COMMAND_ID id, const MenuItem& item);
    // Runs the entry's command; false when there is no such entry or the command failed.
    virtual bool commandProcessing(COMMAND_ID id);
    virtual void setEnableItem(COMMAND_ID id, bool enable) = 0;
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual void updateText() = 0;

    // A copy of the first entry with that id; std::logic_error "menu item not found" when none.
    MenuItem findMenuItem(COMMAND_ID id) const;
    // Inserts before the entry at position (0 to the count); same refusal as addItem.
    void addItem(const MenuItem& item, std::size_t position);
    const std::vector<MenuItem>& menuItems() const { return m_items; }

  private:
    // The index of the first entry with that id; the count when there is none.
    std::size_t indexOf(COMMAND_ID id) const;

    std::vector<MenuItem> m_items;
};

// The id an entry answers to (0 for an entry without command).
COMMAND_ID itemId(const MenuItem& item);
