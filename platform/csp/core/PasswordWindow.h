#pragma once

// The CSP's own password window (askpass/main.cpp), asked when the user's configuration names no
// password program: a program in the folder "libexec" beside the folder of the CSP's libraries
// (/opt/cprocsp/libexec when they are in /opt/cprocsp/lib).

#include <string>
#include <vector>

namespace csp
{

inline constexpr const char* PASSWORD_WINDOW_NAME = "orvex-csp-askpass";
// The window's exit status when it cannot open the display.
inline constexpr int PASSWORD_WINDOW_NO_DISPLAY = 3;

// The window program's path, found from where this code was loaded; empty when that cannot be told.
std::string passwordWindowProgram();

// Of the given environment only what a window system client needs to reach the display and to speak
// the user's language: nothing that loads code into it or points it at other files.
std::vector<std::string> passwordWindowEnvironment(const std::vector<std::string>& environment);

} // namespace csp
