#pragma once

#include "dialogs/toolkit/PanelToolkit.h"
#include "panel/widgets/MenuImp.h"

#include <memory>
#include <string>

// The menu on the desktop's status item. Model entry i stands at menu index 2i, its separator at
// 2i + 1; each entry is tagged with its command's id.
class MenuImpNative : public MenuImp
{
  public:
    // The status item with the icon at iconPath; BasicException QSCP-006002 when it cannot be made.
    MenuImpNative(toolkit::PanelToolkit& toolkit, const std::string& iconPath);

    using MenuImp::addItem;
    void show() override {}
    void addItem(const MenuItem& item) override;
    void removeItem(COMMAND_ID id) override;
    void replaceItem(COMMAND_ID id, const MenuItem& item) override;
    void setEnableItem(COMMAND_ID, bool) override {}
    void enable() override;
    void disable() override;
    // The entries' titles in the current language.
    void updateText() override;

  private:
    // Puts the entry and its separator at menu index.
    void insertEntry(std::size_t index, const MenuItem& item);

    std::unique_ptr<toolkit::StatusItem> m_statusItem;
};
