#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A calendar date. Built from numbers or the clock it is always valid; built from a file's
// creation time it is taken as it comes.
class Date
{
  public:
    // Today, in the local time of the process.
    Date();
    Date(std::int32_t day, std::int32_t month, std::int32_t year);
    // The creation date of the file (UTC); the change time where the file system keeps no
    // creation time. std::runtime_error when its status cannot be read.
    explicit Date(std::string_view path);

    // std::runtime_error naming the first rule the date breaks.
    void checkDate() const;

    // A day number that grows by one from each day to the next (years 1901-2099).
    std::int32_t toDays() const;
    bool isLeapYear() const;
    bool is30dayMonth() const;

    // "YYYY-MM-DD"
    std::string dump() const;
    // year, one separator, month, one separator, day; std::runtime_error when the date is invalid.
    static Date fromDump(std::string_view text);

    std::int32_t day() const { return day_; }
    std::int32_t month() const { return month_; }
    std::int32_t year() const { return year_; }

    bool operator==(const Date& other) const = default;
    bool operator<(const Date& other) const { return toDays() < other.toDays(); }
    bool operator>(const Date& other) const { return toDays() > other.toDays(); }
    bool operator<=(const Date& other) const { return toDays() <= other.toDays(); }
    bool operator>=(const Date& other) const { return toDays() >= other.toDays(); }

  private:
    std::int32_t day_ = 0;
    std::int32_t month_ = 0;
    std::int32_t year_ = 0;
};
