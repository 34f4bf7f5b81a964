#include "commands/detector/DeviceFingerprint.h"

#include "base/text/Hex.h"
#include "commands/detector/FingerprintParts.h"
#include "crypto/gost/Gost3411.h"

#include <exception>

namespace detector
{

// GOST R 34.11-94 with the test S-box set and an all-zero start vector, the same for every part and
// every installation, so that a digest can be checked against the open text by anyone.
std::string fingerprintDigest(const std::string& openText)
{
    return conv::bytes_to_hex(gost3411Digest(std::vector<std::uint8_t>(openText.begin(), openText.end())));
}

void addDfpInfo(DFPInfo& info, const std::function<std::string()>& partCollector)
{
    std::string digest;
    std::string openText;
    try {
        openText = partCollector();
        digest = fingerprintDigest(openText);
    } catch (const std::exception& error) {
        openText = error.what();
        digest = "0E";
    }
    info.digests.push_back(std::move(digest));
    info.openTexts.push_back(std::move(openText));
}

DFPInfo deviceFingerprint(const std::string& keystorePath, const std::string& swtToken, const SystemFacts& facts)
{
    DFPInfo info;
    addDfpInfo(info, [&] { return getSystemPart(facts); });
    addDfpInfo(info, [&] { return getHDDPart(facts, swtToken); });
    addDfpInfo(info, [&] { return getNetworkPart(facts); });
    addDfpInfo(info, [&] { return getKeyPart(facts, keystorePath); });
    addDfpInfo(info, [&] { return getUiInfo(facts); });
    return info;
}

} // namespace detector
