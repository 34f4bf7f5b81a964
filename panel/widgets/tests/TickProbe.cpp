// Drives the panel's window, built from the installed layout on the scripted panel back-end, against
// the real local server: makes the supervisor (which starts the server) and the window, then runs each
// argument in turn and prints what it finds:
//   ru           stores and sets Russian before the window is built (first argument only)
//   tick         one timer tick, then: status=S address=A uptime=U start=0|1 stop=0|1 menu=T|T|...
//   press ID     presses the widget (a check box changes state first)
//   choose ID N  picks entry N of the drop-down
//   tab N        picks tab N of the tab panel
//   menu N       picks the status menu's entry at index N
//   sleep MS     waits
//   pid          pid=<the server's master pid, 0 when none>
//   get KEY      the stored value of a global property as JSON, or "none"
//   watch        from now on, while a start or stop is awaited: one tick, printed as "during: " and the
//                tick's line, then the wait for the script's end
// Messages of the supervisor go to standard error (no display).

#include "dialogs/toolkit/NoDisplayToolkit.h"
#include "dialogs/toolkit/scripted/ScriptedPanel.h"
#include "panel/src/OrvexSignerHost.h"
#include "panel/src/PanelSettings.h"
#include "panel/widgets/tests/PanelFromLayout.h"

#include <poll.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{

using namespace toolkit::scripted;

std::string line(const ScriptedPanelToolkit& panel)
{
    const auto& window = *panel.window();
    std::string menu;
    for (const auto& title : panel.menuTitles())
        menu += (menu.empty() ? "" : "|") + title;
    return "status=" + window.widget(3).text + " address=" + window.widget(2).text + " uptime=" +
           window.widget(4).text + " start=" + (window.widget(7).enabled ? "1" : "0") +
           " stop=" + (window.widget(8).enabled ? "1" : "0") + " menu=" + menu;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace control_panel;
    toolkit::install(std::make_shared<toolkit::NoDisplayToolkit>());
    int index = 1;
    if (argc > 1 && std::string(argv[1]) == "ru") {
        setLanguageSetting(Language::RU);
        ++index;
    }
    setLanguage(getLanguage());
    OrvexSignerHost::instance();
    const auto panel = std::make_shared<ScriptedPanelToolkit>();
    const auto window = buildPanel(panel, *utils::AppDataManager::instance());
    window->show();
    const auto play = [&](const PanelStep& step) {
        panel->addSteps({step});
        panel->runMainLoop();
    };
    for (; index < argc; ++index) {
        const std::string action = argv[index];
        const bool hasArgument = index + 1 < argc;
        if (action == "tick") {
            play(tick());
            std::printf("%s\n", line(*panel).c_str());
        } else if (action == "press" && hasArgument) {
            play(press(std::atoi(argv[++index])));
        } else if (action == "choose" && index + 2 < argc) {
            const int id = std::atoi(argv[++index]);
            play(chooseItem(id, std::atoi(argv[++index])));
        } else if (action == "tab" && hasArgument) {
            play(chooseTab(widget_id::TABS, std::atoi(argv[++index])));
        } else if (action == "menu" && hasArgument) {
            play(menuEntry(std::atoi(argv[++index])));
        } else if (action == "sleep" && hasArgument) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[++index])));
        } else if (action == "pid") {
            std::printf("pid=%u\n", serverPid());
        } else if (action == "watch") {
            OrvexSignerHost::instance()->setWaiter([&](int descriptor) {
                play(tick());
                std::printf("during: %s\n", line(*panel).c_str());
                std::fflush(stdout);
                pollfd done{descriptor, POLLIN, 0};
                while (::poll(&done, 1, -1) < 0 && errno == EINTR) {
                }
            });
        } else if (action == "get" && hasArgument) {
            const auto value = readProperty(argv[++index]);
            std::printf("%s\n", value ? value->dump().c_str() : "none");
        } else {
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
