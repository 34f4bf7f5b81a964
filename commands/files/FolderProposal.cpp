/*
 * Decides whether a proposed folder must be refused, and turns text into a form in which hidden
 * characters can be seen. A proposal is first checked as plain text, then compared with the root,
 * the home folder and the system folders twice: as written and with its links replaced. Links are
 * read from the disk at each call, so an answer holds for the state at that moment. The text side
 * decodes UTF-8 one character at a time and escapes what is invalid or invisible.
 */
#include "commands/files/FolderProposal.h"

#include "base/fs/Catalog.h"
#include "base/system/Installation.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace pelmo2
{
namespace
{

namespace fs = std::filesystem;

// Whole components are compared, so "/a/..b" passes while "/a/../b" does not.
bool hasDotComponent(std::string_view path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component == "." || component == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// Counted over the whole recursion through the shared links argument. A link that points to itself
// is thus followed 40 times and then kept as an ordinary component, which ends the recursion.
constexpr int MAX_LINKS = 40;

// The absolute path with every link along it replaced by what it points to, also a link whose target
// does not exist (yet): a folder made later below it lands there.
fs::path resolved(const fs::path& path, int& links)
{
    fs::path current = "/";
    for (const fs::path& component : path.relative_path()) {
        if (component.empty() || component == ".")
            continue;
        // Applied after the links before it are replaced, so it goes up from the link's target:
        // with /a/l pointing to /x/y, "/a/l/.." is /x.
        if (component == "..") {
            current = current.parent_path();
            continue;
        }
        const fs::path next = current / component;
        std::error_code error;
        if (links < MAX_LINKS && fs::is_symlink(fs::symlink_status(next, error))) {
            ++links;
            const fs::path target = fs::read_symlink(next, error);
            if (!error) {
                // A relative target counts from the folder holding the link: /a/l pointing to
                // "../b" gives /b. The recursion also replaces links inside the target.
                current = resolved(target.is_absolute() ? target : current / target, links);
                continue;
            }
        }
        current = next;
    }
    return current;
}

fs::path resolved(const fs::path& path)
{
    int links = 0;
    return resolved(path, links);
}

// Without trailing separators, so that "/a/b/" and "/a/b" compare equal.
fs::path trimmed(fs::path path)
{
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool within(const fs::path& inner, const fs::path& outer)
{
    const std::string in = trimmed(inner).string();
    const std::string out = trimmed(outer).string();
    if (out == "/")
        return true;
    // The separator check keeps "/a/bc" from counting as inside "/a/b".
    return in == out || (in.size() > out.size() && in.compare(0, out.size(), out) == 0 && in[out.size()] == '/');
}

std::vector<fs::path> systemFolders(const std::string& home)
{
    return {orvex_signer::installPath(),       home + "/Applications/ORVEX Darezu.app",
            home + "/Library/LaunchAgents",    home + "/.config/autostart",
            home + "/.orvex-csp"};
}

// The home folder itself is refused, but folders below it are allowed unless they touch a system
// folder.
bool refusedPlace(const fs::path& folder, const std::string& home)
{
    const fs::path homeFolder = resolved(home);
    if (trimmed(folder) == "/" || trimmed(folder) == trimmed(home) || trimmed(folder) == trimmed(homeFolder))
        return true;
    for (const fs::path& system : systemFolders(home)) {
        // Both directions count: .config in the home folder is refused because it contains
        // .config/autostart, and a folder inside autostart because it lies within it.
        for (const fs::path& form : {system.lexically_normal(), resolved(system)})
            if (within(folder, form) || within(form, folder))
                return true;
    }
    return false;
}

void appendEscaped(std::string& out, std::uint32_t codePoint)
{
    // Room for six characters and the terminator; the callers pass nothing above 0xFFFD, so four
    // digits are enough.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(codePoint));
    out += buffer;
}

// Control characters, and the marks that change text direction: U+202E, for one, can make a path
// read differently from what it is.
bool isHiddenFormatting(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The length of the UTF-8 sequence at text[at] and its code point; 0 when the bytes are no UTF-8.
std::size_t decode(std::string_view text, std::size_t at, std::uint32_t& codePoint)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    // Drops the length bits of the lead byte: for C3 A9 the mask is 0x1F, leaving 3, and the next
    // byte's six bits make it 0xE9.
    codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    // Refuses longer encodings of small code points, such as C0 80 for 0, along with surrogates
    // and values beyond Unicode.
    static constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < SMALLEST[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

bool isRefusedProposal(std::string_view folder)
{
    // Must come before lexically_normal, which would remove the dot components unnoticed.
    if (folder.empty() || folder.front() != '/' || hasDotComponent(folder))
        return true;
    const std::string home = filesys::catalog::userHome();
    const fs::path proposed{std::string(folder)};
    return refusedPlace(proposed.lexically_normal(), home) || refusedPlace(resolved(proposed), home);
}

std::string shownText(std::string_view text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = decode(text, at, codePoint);
        if (length == 0) {
            appendEscaped(out, 0xFFFD);
            ++at;
            continue;
        }
        if (isHiddenFormatting(codePoint))
            appendEscaped(out, codePoint);
        else
            out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

} // namespace pelmo2
