/*
 * Copies each list of the layout into a new window and returns it without showing it. The layout
 * holds only command ids, so links, buttons, check boxes, drop-downs and menu entries pass through
 * commandFor to get a command object first. The menu is created before its entries are added.
 */
#include "panel/widgets/tests/PanelFromLayout.h"

#include "panel/src/OrvexSignerHost.h"

std::shared_ptr<Command> commandFor(COMMAND_ID id)
{
    switch (id) {
    case NO_COMMAND:
        return nullptr;
    case SHOW_WINDOW:
    case HIDE_WINDOW:
    case EXIT_PANEL:
    case UNINSTALL:
        return std::make_shared<SimpleCommand<int>>(id, nullptr, nullptr);
    default:
        return control_panel::createServerCommand(id);
    }
}

std::unique_ptr<Window> buildPanel(const std::shared_ptr<toolkit::PanelToolkit>& toolkit,
                                   const utils::AppDataManager& layout)
{
    auto window = std::make_unique<Window>(std::make_shared<WindowImpNative>(toolkit, layout.windowData()));
    for (const auto& info : layout.tabpanelsInfo())
        window->addTabpanel(info);
    // Taken by value because the command is filled in on the copy; the layout itself is const.
    for (auto info : layout.comboboxsInfo()) {
        info.command = commandFor(info.commandId);
        window->addCombobox(info);
    }
    // The by-value parameter gives a private copy to complete, so one helper serves links, buttons
    // and check boxes alike.
    const auto withCommand = [](ButtonInfo info) {
        info.command = commandFor(info.commandId);
        return info;
    };
    for (const auto& info : layout.syslinkInfo())
        window->addSyslink(withCommand(info));
    for (const auto& info : layout.buttonsInfo())
        window->addButton(withCommand(info));
    for (const auto& info : layout.checkboxInfo())
        window->addCheckbox(withCommand(info));
    for (const auto& info : layout.labelsInfo())
        window->addLabel(info);
    for (const auto& info : layout.imagesInfo())
        window->addImage(info);
    window->createMenu();
    for (const auto& item : layout.menuItemsInfo())
        window->addMenuItem(MenuItem{item.text, commandFor(item.commandId)});
    return window;
}
