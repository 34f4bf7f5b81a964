#pragma once

#include "dialogs/toolkit/PanelToolkit.h"

#include <memory>

// The window system the program is linked with: the desktop's in the product, a scripted one in the
// tests' build. Null when no display can be opened.
std::shared_ptr<toolkit::PanelToolkit> createPanelToolkit();
