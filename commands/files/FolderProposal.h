#pragma once

#include <string>
#include <string_view>

namespace pelmo2
{

// A folder a page proposes for its exchange folder is refused without asking the user when the question
// could not tell what a yes exposes: a relative path or one with a "." or ".." component; "/" or the home
// folder; a folder that is, holds or lies in one of the system's own folders (installation, application
// bundle, autostart and launch-agent folders, the CSP's data); or a path whose links resolve to any of
// these. Files are later created below the folder at any depth, so a yes to an ancestor reaches them all.
bool isRefusedProposal(std::string_view folder);

// The text as a question may show it: valid UTF-8, with control and bidirectional-formatting characters
// written as \uXXXX and each byte that is no UTF-8 as \uFFFD.
std::string shownText(std::string_view text);

} // namespace pelmo2
