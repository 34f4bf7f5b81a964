#pragma once

#include <string>
#include <vector>

namespace control_panel
{

// Runs one shell script of the host folder: /bin/sh with the script's path and then the arguments, each
// a word of its own, never a command line, so no character of the path reaches a shell as syntax. True
// when the script ends with status 0; false when it cannot start, ends otherwise or is killed.
bool runScript(const std::string& path, const std::vector<std::string>& arguments = {});

} // namespace control_panel
