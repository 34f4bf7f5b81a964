#pragma once

#include "commands/detector/SystemFacts.h"

#include <functional>
#include <string>
#include <vector>

namespace detector
{

// One entry per part, in the order system, disk, network, key store, display: the digests (64
// upper-case hex digits, or "0E" for a part that failed) and the open texts they were made from.
struct DFPInfo {
    std::vector<std::string> digests;
    std::vector<std::string> openTexts;
};

// Collects the five parts. Only what a part throws outside the standard exceptions leaves it.
DFPInfo deviceFingerprint(const std::string& keystorePath, const std::string& swtToken,
                          const SystemFacts& facts = systemFacts());

// Appends one part: its digest and open text, or "0E" and the message of the standard exception that
// its collector or digest threw.
void addDfpInfo(DFPInfo& info, const std::function<std::string()>& partCollector);

// The digest of an open text as 64 upper-case hex digits.
std::string fingerprintDigest(const std::string& openText);

} // namespace detector
