#include "dialogs/window/SiteLine.h"

#include "base/l10n/Replace.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"
#include "dialogs/window/ShownText.h"

#include <vector>

namespace gui
{
namespace
{

// Characters of the origin a window's line holds whole.
constexpr std::size_t MAX_SHOWN_CHARACTERS = 64;

// The starts of the UTF-8 characters of a valid UTF-8 text.
std::vector<std::size_t> characterStarts(std::string_view text)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80)
            starts.push_back(at);
    return starts;
}

std::string shortened(const std::string& origin)
{
    const std::vector<std::size_t> starts = characterStarts(origin);
    if (starts.size() <= MAX_SHOWN_CHARACTERS)
        return origin;
    const std::size_t scheme = origin.find("://");
    const std::size_t head = scheme == std::string::npos || scheme > MAX_SHOWN_CHARACTERS / 2 ? 0 : scheme + 3;
    // What the head and the ellipsis leave of the line goes to the end.
    const std::size_t tailCharacters = MAX_SHOWN_CHARACTERS - head - 1;
    return origin.substr(0, head) + "\u2026" + origin.substr(starts[starts.size() - tailCharacters]);
}

} // namespace

std::string siteLine(std::string_view origin)
{
    // The catalogue holds Windows-1251; the origin goes in after conversion, so no byte of it is read
    // as a Windows-1251 character and no "%1" inside it is replaced again.
    std::string line = encoding::cp1251_to_utf8(orvex_signer::localization().message("QS-009017"));
    qs::replaceAllSubstr(&line, "%1", shortened(shownText(origin)).c_str());
    return line;
}

} // namespace gui
