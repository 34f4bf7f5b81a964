#include "vaviravozor/update/ControlPanel.h"

#include "base/errors/BasicException.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/Wait.h"
#include "vaviravozor/update/Layout.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Double fork: the panel is reaped by init, never left as a zombie of the server's worker, and
// starts with /dev/null on its standard descriptors and nothing else open.
void startDetached(const std::string& program)
{
    const pid_t child = ::fork();
    if (child < 0)
        throw panelError("QS-010007");
    if (child == 0) {
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        const long maxDescriptors = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 0; fd < maxDescriptors; ++fd)
            ::close(fd);
        const int null = ::open("/dev/null", O_RDWR);
        if (null == 0) {
            ::dup2(0, 1);
            ::dup2(0, 2);
        }
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void executeControlPanel(const Layout& layout, const std::string& arguments)
{
    const std::string program = layout.controlPanelExecutable();
    if (arguments.empty()) {
        startDetached(program);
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
