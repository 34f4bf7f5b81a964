#pragma once

#include <string>

namespace control_panel
{

// The title of every message box of the server's supervision.
inline constexpr char SERVER_MESSAGE_TITLE[] = "ORVEX Darezu";

// A modal message box with that title and the (Windows-1251) text.
void showServerMessage(const std::string& text);

} // namespace control_panel
