#pragma once

#include "panel/src/Command.h"
#include "panel/widgets/WidgetIds.h"

#include <string>

// The tooltip of a link by its command: the address it opens; empty for commands that open none.
std::wstring getTooltipText(COMMAND_ID id);
// The initial state of a check box: the stored port auto-selection for widget 27, off for the others.
bool getCheckBoxStateById(WIDGET_ID id);
