#pragma once

#include <string_view>

namespace control_panel
{

// Appends "<local time> [error] <scope>: <text>" to the panel's log, <host>/logs/panel.log. The line is
// UTF-8; a log that cannot be opened (no logs folder, a link in its place) drops it. Never throws.
void logPanelError(std::string_view scope, std::string_view text);

} // namespace control_panel
