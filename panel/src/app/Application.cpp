/*
 * Fills the panel's window from the layout and binds command ids to actions. The constructor adds
 * the widgets and then the menu; widgets that trigger something get their command from
 * createCommand, which menu entries use too. A command made there is wrapped so that its
 * std::exception ends in a message box. Some commands keep raw pointers to the application or its
 * window, so they must not be executed after it is gone.
 */
#include "panel/src/app/Application.h"

#include "panel/src/OrvexSignerHost.h"
#include "panel/src/PanelDialogs.h"

#include <stdexcept>

// The base is initialised before m_command, so the id is read before the pointer is moved away;
// command must not be null.
ReportingCommand::ReportingCommand(std::shared_ptr<Command> command) : Command(command->id()), m_command(std::move(command))
{
}

void ReportingCommand::execute()
{
    try {
        m_command->execute();
    } catch (const std::exception& error) {
        control_panel::utils::showMessageBox("ORVEX Darezu", error.what(), 0, 0);
    }
}

Application::Application(std::shared_ptr<WindowImp> imp, std::shared_ptr<const utils::AppDataManager> layout)
    : m_layout(std::move(layout)), m_window(std::move(imp))
{
    createWindowWidgets();
    // The menu is optional, whereas a failure among the widgets above leaves the constructor.
    try {
        m_window.createMenu();
    } catch (const std::exception&) {
        // the panel runs without its status menu
    }
}

void Application::createWindowWidgets()
{
    for (const auto& info : m_layout->tabpanelsInfo())
        m_window.addTabpanel(info);
    for (auto info : m_layout->comboboxsInfo()) {
        // A copy is changed here, since the layout is shared and const.
        info.command = createCommand(info.commandId);
        m_window.addCombobox(info);
    }
    const auto withCommand = [this](ButtonInfo info) {
        info.command = createCommand(info.commandId);
        return info;
    };
    for (const auto& info : m_layout->syslinkInfo())
        m_window.addSyslink(withCommand(info));
    for (const auto& info : m_layout->buttonsInfo())
        m_window.addButton(withCommand(info));
    for (const auto& info : m_layout->checkboxInfo())
        m_window.addCheckbox(withCommand(info));
    for (const auto& info : m_layout->labelsInfo())
        m_window.addLabel(info);
    for (const auto& info : m_layout->imagesInfo())
        m_window.addImage(info);
}

std::shared_ptr<Command> Application::createCommand(COMMAND_ID id)
{
    std::shared_ptr<Command> command;
    switch (id) {
    // Returned before the wrapping below, because ReportingCommand dereferences what it is given.
    case NO_COMMAND:
        return nullptr;
    case START_SERVER:
    case STOP_SERVER:
    case BROWSE_LOGS_FOLDER:
    case CLEAR_CACHE:
    case SET_LOG_LEVEL:
    case OPEN_ZIP_WITH_INFO:
    case REPORT_PROBLEM:
    case OPEN_DOCUMENTATION:
    case OPEN_ORVEXCOM:
    case OPEN_OFFER:
    case OPEN_TEST_WEBPAGE:
    case CLEAR_SAVED_PASSWORDS:
    case LIFT_WINDOW_HOLDS:
        command = control_panel::createServerCommand(id);
        break;
    case SHOW_WINDOW:
        command = std::make_shared<SimpleCommand<Window>>(id, &m_window, &Window::show);
        break;
    case HIDE_WINDOW:
        command = std::make_shared<SimpleCommand<Window>>(id, &m_window, &Window::hide);
        break;
    case EXIT_PANEL:
        // exit is virtual and called when the command executes, so the derived class's version
        // runs even though the command is built during construction.
        command = std::make_shared<SimpleCommand<Application>>(id, this, [](Application& app) { app.exit(); });
        break;
    case PLACEHOLDER_17:
    case PLACEHOLDER_18:
    case PLACEHOLDER_19:
    case PLACEHOLDER_24:
    case PLACEHOLDER_25:
        command = std::make_shared<SimpleCommand<Application>>(id, this, nullptr);
        break;
    default:
        throw std::invalid_argument("invalid command id");
    }
    return std::make_shared<ReportingCommand>(std::move(command));
}

MenuItem Application::createMenuItem(const MenuItemInfo& info)
{
    return MenuItem{info.text, createCommand(info.commandId)};
}
