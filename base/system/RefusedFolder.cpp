#include "base/system/RefusedFolder.h"

#include "base/fs/Catalog.h"
#include "base/system/Installation.h"

#include <filesystem>
#include <vector>

namespace orvex_signer
{
namespace
{

namespace fs = std::filesystem;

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

constexpr int MAX_LINKS = 40;

// The absolute path with every link along it replaced by what it points to, also a link whose target
// does not exist (yet): a folder made later below it lands there.
fs::path resolved(const fs::path& path, int& links)
{
    fs::path current = "/";
    for (const fs::path& component : path.relative_path()) {
        if (component.empty() || component == ".")
            continue;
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
    return in == out || (in.size() > out.size() && in.compare(0, out.size(), out) == 0 && in[out.size()] == '/');
}

std::vector<fs::path> systemFolders(const std::string& home)
{
    // The hidden ones among them are refused with the rest of the home's hidden entries as well.
    return {orvex_signer::installPath(),       home + "/Applications/ORVEX Darezu.app",
            home + "/Library/LaunchAgents",    home + "/.config/autostart",
            home + "/.orvex-csp"};
}

// A hidden entry of the home folder, or a folder below one: where the user's programs keep their
// settings, keys and start-up files (.ssh, .gnupg, .config, .local, .profile's neighbours and the rest).
bool inHiddenPartOfHome(const fs::path& folder, const fs::path& home)
{
    const std::string in = trimmed(folder).string();
    const std::string base = trimmed(home).string();
    if (base == "/" || !within(folder, home) || in.size() <= base.size())
        return false;
    return in.compare(base.size(), 2, "/.") == 0;
}

bool refusedPlace(const fs::path& folder, const std::string& home)
{
    // The home folder and every folder that holds it: through a sub-folder name the files below
    // would reach the home folder's own hidden entries.
    for (const fs::path& homeForm : {fs::path(home).lexically_normal(), resolved(home)})
        if (within(homeForm, folder) || inHiddenPartOfHome(folder, homeForm))
            return true;
    for (const fs::path& system : systemFolders(home)) {
        for (const fs::path& form : {system.lexically_normal(), resolved(system)})
            if (within(folder, form) || within(form, folder))
                return true;
    }
    return false;
}

} // namespace

bool isRefusedFolder(std::string_view folder)
{
    // A NUL ends the path the system calls see: what lies after it would be judged, not what is used.
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string_view::npos ||
        hasDotComponent(folder))
        return true;
    const std::string home = filesys::catalog::userHome();
    const fs::path proposed{std::string(folder)};
    return refusedPlace(proposed.lexically_normal(), home) || refusedPlace(resolved(proposed), home);
}

} // namespace orvex_signer
