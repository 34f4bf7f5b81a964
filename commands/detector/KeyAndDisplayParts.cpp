/*
 * Builds the open texts of the key store and display parts, adding one entry per value. Without a
 * key store path the key part is empty text, which still gets a digest. Without a display the
 * other part is the bare error prefix, with no errno after it.
 */
#include "commands/detector/DfpErrors.h"
#include "commands/detector/FingerprintParts.h"
#include "commands/detector/OpenText.h"

namespace detector
{

std::string getDriveType()
{
    return {};
}

std::string getKeyPart(const SystemFacts& facts, const std::string& keystorePath)
{
    std::string text;
    if (keystorePath.empty())
        return text;
    addResult(text, keystorePath, "P");
    addResult(text, getDriveType(), "T");
    addResult(text, getHDDproperties(facts, keystorePath), "KC_1");
    return text;
}

unsigned refreshRate(const DisplayMode& mode)
{
    double vTotal = mode.vTotal;
    if (mode.doubleScan)
        vTotal *= 2;
    if (mode.interlace)
        vTotal /= 2;
    if (mode.dotClock == 0 || mode.hTotal == 0 || vTotal == 0)
        return 0;
    // A dot clock of 148500000 with totals of 2200 and 1125 gives 60. The cast drops the fraction,
    // so 59.94 reads as 59.
    return static_cast<unsigned>(static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * vTotal));
}

// The display's height goes under "HRES" and its width under "VRES": readers of the digest expect
// this order.
std::string getUiInfo(const SystemFacts& facts)
{
    const std::optional<DisplayMode> mode = facts.display();
    if (!mode)
        return dfperror::GET_SCREEN;
    std::string text;
    addResult(text, std::to_string(mode->height), "HRES");
    addResult(text, std::to_string(mode->width), "VRES");
    addResult(text, std::to_string(refreshRate(*mode)), "HZ");
    return text;
}

} // namespace detector
