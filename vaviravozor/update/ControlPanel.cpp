#include "vaviravozor/update/ControlPanel.h"

#include "base/errors/BasicException.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/RequestFront.h"
#include "vaviravozor/front/Wait.h"
#include "vaviravozor/update/Layout.h"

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

void wait()
{
    const bool ended = waitFor(PANEL_END_TIMEOUT_SECONDS, [] {
        try {
            return !process::isRunning(update::CONTROL_PANEL_NAME, true, 0);
        } catch (...) {
            return false;
        }
    });
    if (!ended)
        throw BasicException(207, orvex_signer::localization().message("QS-010001"), "");
}

void kill()
{
    process::killByName(update::CONTROL_PANEL_NAME);
    wait();
}

void quit(const update::Layout& layout)
{
    try {
        update::executeControlPanel(layout, " --quit");
        wait();
    } catch (...) {
        kill();
    }
}

} // namespace panel
