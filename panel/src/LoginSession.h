#pragma once

#include <cstdint>
#include <string>

namespace control_panel
{

// The kernel's audit session id of this process: each login gets a new one that its processes
// inherit. 0 when it cannot be read or is unset (4294967295).
std::uint32_t loginSessionId(const std::string& path = "/proc/self/sessionid");

} // namespace control_panel
