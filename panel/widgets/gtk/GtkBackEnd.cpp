#include "dialogs/toolkit/remote/RemoteToolkit.h"
#include "panel/src/app/PanelBackEnd.h"
#include "panel/widgets/gtk/GtkPanelToolkit.h"

std::shared_ptr<toolkit::PanelToolkit> createPanelToolkit()
{
    // The process keeps the C locale: texts are converted by the panel itself, and numbers written to
    // files must not follow the user's locale.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr))
        return nullptr;
    auto panel = std::make_shared<toolkit::gtk::GtkPanelToolkit>();
    // The panel's message and question boxes come from the dialog host; its main loop runs on while one
    // is up.
    toolkit::install(std::make_shared<toolkit::remote::RemoteToolkit>(
        toolkit::remote::installedHostPath(), [weak = std::weak_ptr(panel)](int fd) {
            if (const auto alive = weak.lock())
                alive->waitForAnswer(fd);
        }));
    return panel;
}
