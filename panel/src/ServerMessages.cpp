/*
 * Shows a text in the panel's message box under the supervision title.
 */
#include "panel/src/ServerMessages.h"

#include "panel/src/PanelDialogs.h"

namespace control_panel
{

void showServerMessage(const std::string& text)
{
    utils::showMessageBox(SERVER_MESSAGE_TITLE, text, 0, 0);
}

} // namespace control_panel
