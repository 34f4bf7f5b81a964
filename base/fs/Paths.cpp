#include "base/fs/Paths.h"

#include "base/fs/FileIOError.h"
#include "base/text/Strings.h"

#include <cstring>

namespace filesys
{
namespace
{

std::string_view upToNul(std::string_view text)
{
    const auto nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

constexpr std::string_view SEPARATORS = "/\\";

} // namespace

std::string makePath(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    path += '/';
    path += upToNul(name);
    return path;
}

unsigned folderDeep(std::string_view path)
{
    return static_cast<unsigned>(qs::splitVector(path, '/', false, false).size());
}

std::string getFolderPath(std::string_view path)
{
    const auto last = path.find_last_of(SEPARATORS);
    return std::string(last == std::string_view::npos ? path : path.substr(0, last));
}

std::string containingFolder(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string getFileNameFromPath(std::string_view path)
{
    const auto last = path.find_last_of(SEPARATORS);
    return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

bool isSafeRelativePath(std::string_view relative)
{
    if (relative.find('\0') != std::string_view::npos)
        return false;
    if (!relative.empty() && SEPARATORS.find(relative.front()) != std::string_view::npos)
        return false;
    if (relative.size() >= 2 && relative[1] == ':')
        return false;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const auto end = relative.find_first_of(SEPARATORS, start);
        const auto component = relative.substr(start, end == std::string_view::npos ? end : end - start);
        if (component == "..")
            return false;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return true;
}

std::string makeRelativePath(std::string_view folder, std::string_view relative)
{
    if (!isSafeRelativePath(relative))
        throw WriteFileError(std::string(relative));
    return makePath(folder, relative);
}

} // namespace filesys
