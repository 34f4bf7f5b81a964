#include "vaviravozor/update/ControlPanel.h"

#include "base/errors/BasicException.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/RequestFront.h"
#include "vaviravozor/front/Wait.h"
#include "vaviravozor/update/Layout.h"
#include "vaviravozor/update/ProcessHandle.h"

#include <signal.h>

namespace
{
constexpr int PANEL_END_TIMEOUT_SECONDS = 20;
} // namespace

namespace update
{
namespace
{

BasicException panelError(const char* key)
{
    return BasicException(207, orvex_signer::localization().message(key), "");
}

} // namespace

void executeControlPanel(const Layout& layout, const std::string& arguments)
{
    const std::string program = layout.controlPanelExecutable();
    if (arguments.empty()) {
        // A panel that cannot be executed ends at once; only a failed start is an error.
        try {
            front::startDetached(program);
        } catch (const BasicException&) {
            throw panelError("QS-010007");
        }
        return;
    }
    if (!process::run(program, arguments))
        throw BasicException(
            207, encoding::utf8_to_cp1251("Ошибка при исполнении команды панели управления."), "");
}

} // namespace update

namespace panel
{

void wait(const update::Layout& layout)
{
    const std::string executable = layout.controlPanelExecutable();
    const bool ended = waitFor(PANEL_END_TIMEOUT_SECONDS, [&executable] {
        try {
            return process::findExecutable(executable).empty();
        } catch (...) {
            return false;
        }
    });
    if (!ended)
        throw BasicException(207, orvex_signer::localization().message("QS-010001"), "");
}

void kill(const update::Layout& layout)
{
    const std::string executable = layout.controlPanelExecutable();
    for (const auto pid : process::findExecutable(executable)) {
        // held, and told apart again while held: the id cannot have passed to another process
        const update::ProcessHandle panel(pid);
        if (panel.runs() && process::runsProgram(pid, executable) && panel.runs())
            panel.signal(SIGKILL);
    }
    wait(layout);
}

void quit(const update::Layout& layout)
{
    try {
        update::executeControlPanel(layout, " --quit");
        wait(layout);
    } catch (...) {
        kill(layout);
    }
}

} // namespace panel
