/*
 * Makes construction fail when the implementation cannot create its window; imp must not be null.
 */
#include "panel/widgets/Window.h"

#include "base/errors/BasicException.h"
#include "panel/src/PanelTexts.h"

Window::Window(std::shared_ptr<WindowImp> imp) : m_imp(std::move(imp))
{
    if (!m_imp->create())
        throw BasicException(control_panel::localization().message("QSCP-006019"));
}
