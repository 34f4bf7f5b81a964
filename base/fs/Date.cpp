#include "base/fs/Date.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <sstream>
#include <stdexcept>

namespace
{

void assignFrom(const std::tm& time, std::int32_t& day, std::int32_t& month, std::int32_t& year)
{
    day = time.tm_mday;
    month = time.tm_mon + 1;
    year = time.tm_year + 1900;
}

// The birth time where the file system records it, else the last status change.
std::time_t creationTime(const std::string& path)
{
    struct statx status {
    };
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &status) != 0)
        throw std::runtime_error("Error getting file creation date");
    if ((status.stx_mask & STATX_BTIME) != 0)
        return static_cast<std::time_t>(status.stx_btime.tv_sec);
    return static_cast<std::time_t>(status.stx_ctime.tv_sec);
}

} // namespace

Date::Date()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    assignFrom(local, day_, month_, year_);
    checkDate();
}

Date::Date(std::int32_t day, std::int32_t month, std::int32_t year) : day_(day), month_(month), year_(year)
{
    checkDate();
}

Date::Date(std::string_view path)
{
    const std::time_t created = creationTime(std::string(path));
    std::tm utc{};
    ::gmtime_r(&created, &utc);
    assignFrom(utc, day_, month_, year_);
}

void Date::checkDate() const
{
    if (day_ < 1 || day_ > 31)
        throw std::runtime_error("Incorrect day");
    if (month_ < 1 || month_ > 12)
        throw std::runtime_error("Incorrect month");
    if (year_ < 1901 || year_ > 2099)
        throw std::runtime_error("Incorrect year");
    if (month_ == 2 && day_ >= 29 && !(day_ == 29 && isLeapYear()))
        throw std::runtime_error("Incorrect february day in leap year");
    if (day_ == 31 && is30dayMonth())
        throw std::runtime_error("Incorrect day in 30 day month");
}

std::int32_t Date::toDays() const
{
    return 367 * year_ + day_ + (275 * month_) / 9 - (7 * (year_ + (month_ + 9) / 12)) / 4;
}

bool Date::isLeapYear() const
{
    return (year_ % 4 == 0 && year_ % 100 != 0) || year_ % 400 == 0;
}

bool Date::is30dayMonth() const
{
    return month_ == 4 || month_ == 6 || month_ == 9 || month_ == 11;
}

std::string Date::dump() const
{
    std::tm time{};
    time.tm_mday = day_;
    time.tm_mon = month_ - 1;
    time.tm_year = year_ - 1900;
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d", &time);
    return text;
}

Date Date::fromDump(std::string_view text)
{
    std::istringstream stream{std::string(text)};
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    char separator = 0;
    // A text that lacks a field leaves it 0, which the date check refuses.
    stream >> year >> separator >> month >> separator >> day;
    return Date(day, month, year);
}
