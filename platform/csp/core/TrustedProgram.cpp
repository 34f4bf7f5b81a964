/*
 * Decides whether a configured program may run by resolving its path and then checking the owner
 * and write rights of the file and of each folder up to the root. The first failed check ends it
 * with a reason, and an empty path in the result marks the refusal.
 */
#include "platform/csp/core/TrustedProgram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace csp
{

namespace
{

bool ownedByUserOrRoot(const struct stat& status)
{
    return status.st_uid == ::getuid() || status.st_uid == 0;
}

bool othersMayWrite(const struct stat& status)
{
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

ProgramCheck refused(std::string why)
{
    return {{}, std::move(why)};
}

} // namespace

ProgramCheck checkTrustedProgram(const std::string& configured)
{
    if (configured.empty() || configured[0] != '/')
        return refused("not an absolute path");
    // realpath allocates its result with malloc, hence the free deleter.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(configured.c_str(), nullptr), std::free);
    if (!resolved)
        return refused("not found");
    const std::string path(resolved.get());
    struct stat status{};
    // The path was resolved above, so a link found here appeared since then and is refused.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return refused(path + " is not a regular file");
    if (!ownedByUserOrRoot(status))
        return refused(path + " belongs to another user");
    if (othersMayWrite(status))
        return refused(path + " may be written by group or others");
    // Each round cuts the last part: /usr/bin/ask leads to /usr/bin, /usr and /, which is checked
    // too before the loop ends.
    for (std::string folder = path; folder != "/";) {
        const std::size_t slash = folder.rfind('/');
        folder = slash == 0 ? "/" : folder.substr(0, slash);
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return refused(folder + " cannot be checked");
        if (!ownedByUserOrRoot(status))
            return refused("the folder " + folder + " belongs to another user");
        if (othersMayWrite(status) && (status.st_mode & S_ISVTX) == 0)
            return refused("the folder " + folder + " may be written by group or others");
    }
    return {path, {}};
}

} // namespace csp
