#pragma once

#include <string>
#include <string_view>

namespace gui
{

// Whether the data may go to the file a save panel chose. A path that names nothing yet may; for one
// that names something (a file, a link, even a dangling one) the user is asked first, in a question of
// our own that names the asking site and holds its input back for a moment after it shows: about
// replacing the file, or with append about adding to its end. The caller cannot waive the question: a
// page that could would have a Return the user meant for the panel replace any file the panel can see.
bool mayWriteChosenFile(const std::string& path, bool append, std::string_view site);

} // namespace gui
