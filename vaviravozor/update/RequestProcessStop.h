#pragma once

namespace update
{

struct Layout;

// Ends the request process of this installation, and only it: the process that holds the mark of the
// installation's queue folder (its id written in the mark, the mark's file open in that process, the
// request process's executable name, this user). It is killed and waited for a few seconds, so that
// the next request starts a new one. Another program of the same name, or the request process of
// another installation, is left alone; nothing happens when no request process runs. Never throws.
void endRequestProcess(const Layout& layout);

} // namespace update
