/*
 * Finds an installation's request process by its mark and can ask it to end.
 */
#include "panel/src/RequestProcessEnd.h"

#include "vaviravozor/front/RequestProcessMark.h"
#include "vaviravozor/front/Process.h"

#include <signal.h>
#include <sys/types.h>

std::uint32_t installationRequestProcess(const std::string& hostFolder)
{
    return front::requestProcessOf(hostFolder + "/tmp").pid;
}

void endRequestProcessSeenBefore(const std::string& hostFolder, std::uint32_t seenBefore)
{
    // The mark is read again because the process seen before may have given way to another; 0 must
    // never reach kill, where it means the caller's whole process group.
    if (seenBefore != 0 && installationRequestProcess(hostFolder) == seenBefore && isSameUserPid(seenBefore))
        ::kill(static_cast<pid_t>(seenBefore), SIGTERM);
}
