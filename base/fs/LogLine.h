#pragma once

#include <string>
#include <string_view>

namespace filesys
{

// Appends "<local time> [<level>] <scope>: <text>" and a line feed to the log file (created with mode
// 0600, never through a link). A log that cannot be opened (no logs folder, a link in its place) drops
// the line. Never throws.
void appendLogLine(const std::string& logPath, std::string_view level, std::string_view scope,
                   std::string_view text);

} // namespace filesys
