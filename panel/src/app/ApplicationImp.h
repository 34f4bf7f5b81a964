#pragma once

#include "dialogs/toolkit/PanelToolkit.h"
#include "panel/src/app/Application.h"
#include "panel/src/app/Uninstallation.h"

#include <signal.h>

#include <memory>
#include <string>

// The uninstallation's error: the catalogue text in the language the program started with (Russian),
// whatever language the user switched to since.
extern const std::string UNINSTALL_ERR_MESSAGE;

// The application on the window system behind toolkit::PanelToolkit: one per process, its window
// hidden behind the status item (shown at start when the desktop has no status area), ended from its
// main loop by command 6, a finished uninstallation or another copy's "--quit" (SIGTERM).
class ApplicationImp : public Application
{
  public:
    // The single application: the server's supervisor first (which starts the server), then the layout
    // (QSCP-006013 when broken), then the window system (QSCP-006021 without a display).
    static std::shared_ptr<ApplicationImp> instance();
    // Drops the single application (at the program's end).
    static void release();
    // Asks every other running copy of the panel of this user to end, then ends this process (status 0).
    [[noreturn]] static void close();
    // True when another copy of the panel of this user runs; that copy shows its window.
    static bool checkRunningInstance();
    // The signals the main loop takes (end requests and the request to show the window): blocked from
    // the program's start, so that none arriving early is lost or ends the process half-built.
    static sigset_t handledSignals();

    ApplicationImp(std::shared_ptr<toolkit::PanelToolkit> toolkit, std::shared_ptr<const utils::AppDataManager> layout,
                   control_panel::uninstallation::Targets targets);

    // Shows the window when there is no status area and runs the main loop until exit(); 0.
    int run(const std::string& option) override;
    void exit() override;
    // Command 7: after the user agreed, stops the server, runs the proxy-cleaning script and removes the
    // installation, the dialog host last: when anything stays, UNINSTALL_ERR_MESSAGE is shown before the
    // dialog host goes, and the menu stays disabled.
    void uninstall();
    // As Application's, with id 7 bound to uninstall().
    MenuItem createMenuItem(const MenuItemInfo& info);

  private:
    static std::shared_ptr<ApplicationImp> m_application;
    std::shared_ptr<toolkit::PanelToolkit> m_toolkit;
    control_panel::uninstallation::Targets m_targets;
};
