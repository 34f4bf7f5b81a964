#include "dialogs/window/SiteLine.h"

#include "base/l10n/Replace.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"
#include "base/text/ShownText.h"

namespace gui
{
namespace
{

// Characters of the origin a window's line holds whole.
constexpr std::size_t MAX_SHOWN_CHARACTERS = 64;

std::string shortened(const std::string& origin)
{
    const std::size_t scheme = origin.find("://");
    const std::size_t head = scheme == std::string::npos || scheme > MAX_SHOWN_CHARACTERS / 2 ? 0 : scheme + 3;
    return shown_text::middleShortened(origin, MAX_SHOWN_CHARACTERS, head);
}

} // namespace

std::string siteLine(std::string_view origin)
{
    // The catalogue holds Windows-1251; the origin goes in after conversion, so no byte of it is read
    // as a Windows-1251 character and no "%1" inside it is replaced again.
    std::string line = encoding::cp1251_to_utf8(orvex_signer::localization().message("QS-009017"));
    qs::replaceAllSubstr(&line, "%1", shortened(shown_text::shownText(origin)).c_str());
    return line;
}

} // namespace gui
