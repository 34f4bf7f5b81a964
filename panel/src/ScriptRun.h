#pragma once

#include <string>

namespace control_panel
{

// Runs one shell script of the host folder: /bin/sh with the script's path as its only argument, never
// a command line, so no character of the path reaches a shell as syntax. True when the script ends
// with status 0; false when it cannot start, ends otherwise or is killed.
bool runScript(const std::string& path);

} // namespace control_panel
