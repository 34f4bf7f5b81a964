#pragma once

namespace qs
{

// Keeps this process's memory out of core files: a zero core-size limit (inherited by the programs it
// starts) and not dumpable, which also keeps other processes of the user from reading its memory
// through /proc or ptrace. Processes that hold unlocked keys, PINs or passwords call it first thing.
// Crash logs are written by the process's own handler and are not affected. Never fails: a limit or
// flag the kernel refuses stays as it was.
void keepOutOfCoreFiles();

} // namespace qs
