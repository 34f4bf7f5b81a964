#include "base/fs/TemporaryFiles.h"

#include "base/fs/Descriptor.h"
#include "base/fs/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace filesys
{
namespace
{

constexpr char MARK[] = ".tmp-";

// Field 22 of /proc/<pid>/stat, counted after the command name (which may hold blanks and brackets).
std::optional<unsigned long long> startTimeOf(const std::string& pid)
{
    std::ifstream file("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index)
        if (!(fields >> field))
            return std::nullopt;
    unsigned long long start = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), start);
    if (error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return start;
}

// Read anew at each call: a child made by fork has a start time of its own.
std::optional<unsigned long long> ownStartTime()
{
    return startTimeOf(std::to_string(::getpid()));
}

bool isNumber(const std::string& text)
{
    return !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<std::string> splitAtDashes(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t dash; (dash = text.find('-', begin)) != std::string::npos; begin = dash + 1)
        parts.push_back(text.substr(begin, dash - begin));
    parts.push_back(text.substr(begin));
    return parts;
}

// The writer named by the suffix after ".tmp-" is gone: its process no longer exists, or the process
// with its id started at another time. An id that cannot be looked up in /proc (another user's process
// hidden from this one) counts as gone only when the system says there is no such process.
bool writerGone(const std::string& suffix)
{
    const std::vector<std::string> parts = splitAtDashes(suffix);
    if (parts.size() != 2 && parts.size() != 3)
        return false;
    for (const std::string& part : parts)
        if (!isNumber(part))
            return false;
    const std::string& pid = parts[0];
    if (pid == std::to_string(::getpid()))
        return false; // this process's own writes may be under way on other threads
    const auto start = startTimeOf(pid);
    if (start)
        return parts.size() == 3 && std::to_string(*start) != parts[1];
    int number = 0;
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), number);
    if (error != std::errc() || number <= 0)
        return false;
    return ::kill(number, 0) != 0 && errno == ESRCH;
}

std::pair<std::string, std::string> splitPath(const std::string& path)
{
    const auto slash = path.rfind('/');
    return {containingFolder(path), slash == std::string::npos ? path : path.substr(slash + 1)};
}

struct FolderCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

// A temporary name of the exact form temporaryNameFor gives, as the name it was made for (cut, for a
// long one) and its writer's part after ".tmp-"; nothing for any other name.
std::optional<std::pair<std::string_view, std::string_view>> splitTemporaryName(std::string_view name)
{
    const auto mark = name.rfind(MARK);
    if (mark == std::string_view::npos || mark == 0)
        return std::nullopt;
    const std::string_view writer = name.substr(mark + sizeof MARK - 1);
    const std::vector<std::string> parts = splitAtDashes(std::string(writer));
    if (parts.size() != 3 || !std::all_of(parts.begin(), parts.end(), isNumber))
        return std::nullopt;
    return std::make_pair(name.substr(0, mark), writer);
}

// Removes the entries of an open folder that leftover says are what a gone writer left; one pass over
// the folder. Nothing is removed without /proc, where live writers cannot be told from gone ones.
void removeMatching(int folder, const std::function<bool(const std::string&)>& leftover)
{
    if (!ownStartTime())
        return;
    const int copy = ::dup(folder);
    if (copy < 0)
        return;
    std::unique_ptr<DIR, FolderCloser> listing(::fdopendir(copy));
    if (!listing) {
        ::close(copy);
        return;
    }
    ::rewinddir(listing.get());
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string found = entry->d_name;
        if (leftover(found))
            leftovers.push_back(found);
    }
    for (const std::string& name : leftovers)
        ::unlinkat(folder, name.c_str(), 0);
}

} // namespace

std::string temporaryNameFor(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    const auto start = ownStartTime();
    const std::string suffix = MARK + std::to_string(::getpid()) + "-" + (start ? std::to_string(*start) : "0") +
                               "-" + std::to_string(counter++);
    const auto slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t nameLength = path.size() - nameStart;
    if (nameLength + suffix.size() <= NAME_MAX)
        return path + suffix;
    // a long name keeps as much of itself as fits: its leftovers are still told by their form
    return path.substr(0, nameStart + NAME_MAX - suffix.size()) + suffix;
}

bool isTemporaryName(std::string_view name)
{
    return splitTemporaryName(name).has_value();
}

void removeLeftoverTemporaries(const std::string& path)
{
    const auto [folder, name] = splitPath(path);
    const Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() >= 0)
        removeLeftoverTemporariesAt(opened.get(), name);
}

void removeLeftoverTemporariesAt(int folder, const std::string& name)
{
    const std::string prefix = name + MARK;
    removeMatching(folder, [&](const std::string& found) {
        if (found.size() > prefix.size() && found.starts_with(prefix))
            return writerGone(found.substr(prefix.size()));
        // the temporary file of a name too long to carry the whole suffix
        const auto parts = splitTemporaryName(found);
        return parts && found.size() == NAME_MAX && name.size() > parts->first.size() &&
               std::string_view(name).starts_with(parts->first) && writerGone(std::string(parts->second));
    });
}

void removeLeftoverTemporariesIn(int folder)
{
    removeMatching(folder, [](const std::string& found) {
        const auto parts = splitTemporaryName(found);
        return parts && writerGone(std::string(parts->second));
    });
}

bool flushFolder(int folder)
{
    int flushed;
    do
        flushed = ::fsync(folder);
    while (flushed != 0 && errno == EINTR);
    return flushed == 0 || errno == EINVAL || errno == ENOTSUP;
}

bool flushFolderOf(const std::string& path)
{
    const std::string folder = splitPath(path).first;
    const Descriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.get() < 0)
        return errno == EACCES;
    return flushFolder(descriptor.get());
}

} // namespace filesys
