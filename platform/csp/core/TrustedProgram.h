#pragma once

// Whether a program named in the configuration may be run with the user's rights and its answer
// taken as a password: nobody but the user and root may have put it there or be able to change it.

#include <string>

namespace csp
{

struct ProgramCheck {
    std::string path;    // the program with every link resolved, which is what gets run; empty when refused
    std::string refusal; // why it is refused
};

// The program must be named by an absolute path and be a regular file that the user or root owns,
// that neither group nor others may write, in folders owned by the user or root that neither group
// nor others may write. A folder others may write is accepted only with its sticky bit (as /tmp):
// then nobody else can move or replace what the user or root owns inside it.
ProgramCheck checkTrustedProgram(const std::string& configured);

} // namespace csp
