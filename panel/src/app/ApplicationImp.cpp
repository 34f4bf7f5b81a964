/*
 * Runs the panel as a single object on the window toolkit, from creation to uninstallation.
 * instance() builds it from the layout and a toolkit, run() connects the signals, starts the
 * server and stays in the main loop, and exit() asks that loop to quit, which lets run() return.
 * Signal handlers and the uninstall entry hold a raw pointer to the object, so release() belongs
 * after the loop has ended. close() and checkRunningInstance() work without the object and deal
 * with other copies of the panel.
 */
#include "panel/src/app/ApplicationImp.h"

#include "base/errors/BasicException.h"
#include "base/fs/Catalog.h"
#include "base/system/Installation.h"
#include "panel/src/OrvexSignerHost.h"
#include "panel/src/PanelDialogs.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/ScriptRun.h"
#include "panel/src/app/PanelBackEnd.h"
#include "panel/src/app/SingleInstance.h"
#include "panel/widgets/native/WindowImpNative.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace
{
constexpr char PRODUCT_NAME[] = "ORVEX Darezu";
} // namespace

const std::string UNINSTALL_ERR_MESSAGE = control_panel::localization().message("QSCP-006023", PRODUCT_NAME);

std::shared_ptr<ApplicationImp> ApplicationImp::m_application;

std::shared_ptr<ApplicationImp> ApplicationImp::instance()
{
    // The server is started once the window shows (run), so that its start can be watched there; a
    // start-up that ends before starts it here.
    const auto host = control_panel::OrvexSignerHost::instanceWithoutStart();
    if (m_application)
        return m_application;
    try {
        const auto layout = utils::AppDataManager::instance();
        // The result is dropped: the call lets a failure to read the window data surface before a
        // toolkit is created.
        layout->windowData();
        const auto toolkit = createPanelToolkit();
        if (!toolkit)
            throw BasicException(control_panel::localization().message("QSCP-006021", PRODUCT_NAME));
        m_application = std::make_shared<ApplicationImp>(
            toolkit, layout,
            control_panel::uninstallation::installedTargets(host->hostFolderPath(), filesys::catalog::userHome()));
    } catch (...) {
        // run() is not reached after a failure, so the server is started here before the error
        // goes on to the caller.
        host->startInSession();
        throw;
    }
    return m_application;
}

void ApplicationImp::release()
{
    m_application.reset();
}

void ApplicationImp::close()
{
    for (const auto pid : control_panel::single_instance::otherCopies())
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    std::exit(0);
}

bool ApplicationImp::checkRunningInstance()
{
    return control_panel::single_instance::anotherCopyRuns(
        orvex_signer::installPath() + "/" + control_panel::OrvexSignerHost::TEMP_FOLDER_NAME + "/" +
        control_panel::single_instance::PANEL_NAME + ".lock");
}

sigset_t ApplicationImp::handledSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1})
        sigaddset(&signals, signal);
    return signals;
}

// The base class is built first with a copy of toolkit, and only then is the pointer moved into
// m_toolkit.
ApplicationImp::ApplicationImp(std::shared_ptr<toolkit::PanelToolkit> toolkit,
                               std::shared_ptr<const utils::AppDataManager> layout,
                               control_panel::uninstallation::Targets targets)
    : Application(std::make_shared<WindowImpNative>(toolkit, layout->windowData()), layout),
      m_toolkit(std::move(toolkit)), m_targets(std::move(targets))
{
    // Menu entries are added here and not in the base constructor because createMenuItem is not
    // virtual: the base version would reject UNINSTALL with std::invalid_argument.
    for (const auto& info : this->layout().menuItemsInfo()) {
        try {
            controlPanel().addMenuItem(createMenuItem(info));
        } catch (const std::exception&) {
            // an entry that cannot be made is left out; the others follow
        }
    }
}

int ApplicationImp::run(const std::string&)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        m_toolkit->onSignal(signal, [this] { exit(); });
    m_toolkit->onSignal(SIGUSR1, [this] { controlPanel().show(); });
    if (!m_toolkit->hasStatusArea())
        controlPanel().show();
    const auto host = control_panel::OrvexSignerHost::instance();
    // Set before the start below; the lambda holds its own reference to the toolkit, so it does
    // not depend on this object.
    host->setWaiter([toolkit = m_toolkit](int descriptor) { toolkit->waitUntilReadable(descriptor); });
    host->startInSession();
    m_toolkit->runMainLoop();
    return 0;
}

void ApplicationImp::exit()
{
    m_toolkit->quitMainLoop();
}

void ApplicationImp::uninstall()
{
    controlPanel().disableMenu();
    if (!control_panel::utils::showQuestionDialog(
            PRODUCT_NAME, control_panel::localization().message("QSCP-006022", PRODUCT_NAME))) {
        controlPanel().enableMenu();
        return;
    }
    control_panel::OrvexSignerHost::instance()->serverStop();
    // Comes before the removal because the script lies in the host folder; its result does not
    // stop the uninstallation.
    control_panel::runScript(m_targets.hostFolder + "/clearproxy.sh");
    if (!control_panel::uninstallation::removeAll(m_targets)) {
        // Shown while the dialog host is still there; the menu stays disabled.
        control_panel::utils::showMessageBox(PRODUCT_NAME, UNINSTALL_ERR_MESSAGE, 0, 0);
        control_panel::uninstallation::removeLast(m_targets);
        return;
    }
    if (!control_panel::uninstallation::removeLast(m_targets)) {
        control_panel::utils::showMessageBox(PRODUCT_NAME, UNINSTALL_ERR_MESSAGE, 0, 0);
        return;
    }
    // This asks the loop to quit and returns, so the menu is enabled again before run() ends.
    exit();
    controlPanel().enableMenu();
}

MenuItem ApplicationImp::createMenuItem(const MenuItemInfo& info)
{
    if (info.commandId != UNINSTALL)
        return Application::createMenuItem(info);
    return MenuItem{info.text, std::make_shared<ReportingCommand>(std::make_shared<SimpleCommand<ApplicationImp>>(
                                   UNINSTALL, this, [](ApplicationImp& app) { app.uninstall(); }))};
}
