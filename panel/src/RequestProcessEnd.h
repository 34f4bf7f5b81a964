#pragma once

#include <cstdint>
#include <string>

// The request process of one installation, found as the front finds it: the process holding the mark in
// the installation's queue folder. Another installation's request process of the same user is never
// this one's, and neither is one started after a given moment.

// The id of the installation's request process, 0 when none runs (or it has not written its id yet).
std::uint32_t installationRequestProcess(const std::string& hostFolder);

// Asks the request process seen earlier to end, if it still serves the installation: one started since
// (by a request of the new session, say) keeps running with the sessions it holds.
void endRequestProcessSeenBefore(const std::string& hostFolder, std::uint32_t seenBefore);
