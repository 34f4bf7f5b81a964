/*
 * Compares a file's status with the one kept from the previous call to tell whether it may have
 * changed. Each call replaces the kept status, so a difference is reported once, apart from the
 * repeats while a change is still fresh.
 */
#include "panel/src/PropertyFileWatch.h"

#include <algorithm>
#include <ctime>

namespace control_panel
{
namespace
{

constexpr std::time_t UNSETTLED_SECONDS = 2;

bool sameTime(const timespec& left, const timespec& right)
{
    return left.tv_sec == right.tv_sec && left.tv_nsec == right.tv_nsec;
}

} // namespace

PropertyFileWatch::PropertyFileWatch(std::string path) : m_path(std::move(path)) {}

bool PropertyFileWatch::Look::operator==(const Look& other) const
{
    return present == other.present && device == other.device && inode == other.inode && size == other.size &&
           mode == other.mode && sameTime(modified, other.modified) && sameTime(statusChanged, other.statusChanged);
}

PropertyFileWatch::Look PropertyFileWatch::look() const
{
    struct stat status {};
    // A failed stat gives the default Look, so two looks at an absent file are equal.
    if (::stat(m_path.c_str(), &status) != 0)
        return {};
    return {true, status.st_dev, status.st_ino, status.st_size, status.st_mode, status.st_mtim, status.st_ctim};
}

bool PropertyFileWatch::changed()
{
    const Look now = look();
    const bool differs = !m_last || !(*m_last == now);
    m_last = now;
    if (differs)
        return true;
    if (!now.present)
        return false;
    const std::time_t clock = std::time(nullptr);
    const std::time_t latest = std::max(now.modified.tv_sec, now.statusChanged.tv_sec);
    // A change at second 100 still counts at 101 and no longer at 102.
    return latest > clock || clock - latest < UNSETTLED_SECONDS;
}

} // namespace control_panel
