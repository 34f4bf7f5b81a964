#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace control_panel
{

// "DDd. : HHh. : MMm. : SSs." in the panel's language (each number at least two digits).
std::string uptimeText(std::int64_t seconds);
// "Running" or "Stopped" in the panel's language; "Starting" while a start runs and the server does
// not answer yet.
std::string serverStatusStr(bool running, bool starting = false);
// "<host name>:<port>", "-" for the port "-", empty for an empty port (no server).
std::string serverAddressStr(std::string_view port);
// "https://<host name>:<port>" as wide text.
std::wstring getLink(std::string_view port);

} // namespace control_panel
