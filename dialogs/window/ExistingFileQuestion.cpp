#include "dialogs/window/ExistingFileQuestion.h"

#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"
#include "base/text/ShownText.h"
#include "dialogs/window/Panels.h"

#include <sys/stat.h>

#include <cerrno>

namespace gui
{
namespace
{

// Characters of the file's name and of its whole path a question holds whole; longer ones keep their
// start and their end, so that the window stays within the screen.
constexpr std::size_t MAX_NAME_CHARACTERS = 80;
constexpr std::size_t MAX_PATH_CHARACTERS = 160;

std::string shown(const std::string& text, std::size_t maxCharacters)
{
    return shown_text::middleShortened(shown_text::shownText(text), maxCharacters, maxCharacters / 3);
}

// Anything at the path counts, a link that leads nowhere too: writing through it makes a file wherever
// it points. A path that cannot be looked at (a folder without search permission) counts as well.
bool namesSomething(const std::string& path)
{
    struct stat status {
    };
    return ::lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

} // namespace

bool mayWriteChosenFile(const std::string& path, bool append, std::string_view site)
{
    if (!namesSomething(path))
        return true;
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The catalogue holds Windows-1251: the name goes in after conversion, so that none of its bytes is
    // read as a Windows-1251 character, and only the first "%1" is replaced, never one inside the name.
    std::string message =
        encoding::cp1251_to_utf8(orvex_signer::localization().message(append ? "QS-009018" : "QS-009019"));
    const std::size_t at = message.find("%1");
    if (at != std::string::npos)
        message.replace(at, 2, shown(name, MAX_NAME_CHARACTERS));
    return questionDialog(message, shown(path, MAX_PATH_CHARACTERS), site);
}

} // namespace gui
