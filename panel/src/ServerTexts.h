#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace control_panel
{

// "DDd. : HHh. : MMm. : SSs." in the panel's language (each number at least two digits).
std::string uptimeText(std::int64_t seconds);
// "Running" or "Stopped" in the panel's language.
std::string serverStatusStr(bool running);
// "<host name>:<port>", or "-" for the port "-".
std::string serverAddressStr(std::string_view port);
// "https://<host name>:<port>" as wide text.
std::wstring getLink(std::string_view port);

} // namespace control_panel
