#pragma once

#include "dialogs/toolkit/PanelToolkit.h"
#include "panel/src/layout/AppDataManager.h"
#include "panel/widgets/Window.h"
#include "panel/widgets/native/WindowImpNative.h"

#include <memory>

// Builds the panel's window and menu from a layout as the application's start-up does: tab panels,
// drop-downs, links, buttons, check boxes, labels, images, then the menu's entries. Server-related ids
// get the supervisor's commands; the application's own (window, exit, uninstall) get commands that only
// carry their id.
std::unique_ptr<Window> buildPanel(const std::shared_ptr<toolkit::PanelToolkit>& toolkit,
                                   const utils::AppDataManager& layout);

// The command a layout id stands for here (none for 0).
std::shared_ptr<Command> commandFor(COMMAND_ID id);
