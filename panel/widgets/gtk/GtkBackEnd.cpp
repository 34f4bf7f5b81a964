#include "panel/src/app/PanelBackEnd.h"
#include "panel/widgets/gtk/GtkPanelToolkit.h"

std::shared_ptr<toolkit::PanelToolkit> createPanelToolkit()
{
    // The process keeps the C locale: texts are converted by the panel itself, and numbers written to
    // files must not follow the user's locale.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr))
        return nullptr;
    return std::make_shared<toolkit::gtk::GtkPanelToolkit>();
}
