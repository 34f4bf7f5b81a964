#pragma once

#include "panel/src/Command.h"
#include "panel/src/layout/AppDataManager.h"
#include "panel/widgets/Window.h"
#include "panel/widgets/Uncopyable.h"

#include <memory>
#include <string>

// The control panel's application: the window and status menu built from the layout, each layout
// command id turned into the command it names.
class Application : private Uncopyable
{
  public:
    // Builds the window over imp (BasicException QSCP-006019 when the window system gives none), its
    // widgets from the layout and the status menu (the panel runs without one when it cannot be made).
    Application(std::shared_ptr<WindowImp> imp, std::shared_ptr<const utils::AppDataManager> layout);
    virtual ~Application() = default;

    // Runs until the application is told to end; the exit status.
    virtual int run(const std::string& option) = 0;
    virtual void exit() = 0;

    Window& controlPanel() { return m_window; }
    // The layout's widgets in the order tab panels, drop-downs, links, buttons, check boxes, labels,
    // images, each list in file order; the first failure propagates.
    void createWindowWidgets();
    // The command of a layout id: none for 0; std::invalid_argument "invalid command id" for an id
    // that no command answers here (7, uninstallation, exists only as a menu entry). A command's
    // failure is shown to the user in a message box and goes no further.
    std::shared_ptr<Command> createCommand(COMMAND_ID id);
    MenuItem createMenuItem(const MenuItemInfo& info);

  protected:
    const utils::AppDataManager& layout() const { return *m_layout; }

  private:
    std::shared_ptr<const utils::AppDataManager> m_layout;
    Window m_window;
};

// Runs a command and shows its std::exception in a message box titled with the product's name, so that
// no failure reaches the window system's callback.
class ReportingCommand : public Command
{
  public:
    explicit ReportingCommand(std::shared_ptr<Command> command);
    void execute() override;

  private:
    std::shared_ptr<Command> m_command;
};
