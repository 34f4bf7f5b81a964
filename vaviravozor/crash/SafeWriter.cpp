#include "vaviravozor/crash/SafeWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace crash
{
namespace
{

struct CivilTime {
    long long year;
    int month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
CivilTime civilTime(std::time_t now, long utcOffsetSeconds)
{
    const long long local = static_cast<long long>(now) + utcOffsetSeconds;
    long long days = local / 86400;
    long long seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    CivilTime time{};
    time.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    time.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    time.year = yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0);
    time.hour = static_cast<int>(seconds / 3600);
    time.minute = static_cast<int>(seconds / 60 % 60);
    time.second = static_cast<int>(seconds % 60);
    return time;
}

} // namespace

void FixedText::add(const char* text)
{
    add(text, std::strlen(text));
}

void FixedText::add(const char* text, std::size_t length)
{
    const std::size_t room = CAPACITY - 1 - size_;
    const std::size_t taken = length < room ? length : room;
    std::memcpy(buffer_ + size_, text, taken);
    size_ += taken;
    buffer_[size_] = '\0';
}

void FixedText::addHex(std::uintptr_t value)
{
    char digits[2 + 2 * sizeof value];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    add("0x");
    add(digits + at, sizeof digits - at);
}

void FixedText::addDecimal(long long value, int width)
{
    if (value < 0) {
        add("-");
        value = -value;
    }
    char digits[24];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
        --width;
    } while (value != 0 || width > 0);
    add(digits + at, sizeof digits - at);
}

void FixedText::clear()
{
    size_ = 0;
    buffer_[0] = '\0';
}

bool writeAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

namespace
{

// date, dateSeparator, time with its separators between the fields
void addCivilTime(FixedText* text, std::time_t now, long utcOffsetSeconds, const char* dateSeparator,
                  const char* middle, const char* timeSeparator)
{
    const CivilTime time = civilTime(now, utcOffsetSeconds);
    text->addDecimal(time.year, 4);
    text->add(dateSeparator);
    text->addDecimal(time.month, 2);
    text->add(dateSeparator);
    text->addDecimal(time.day, 2);
    text->add(middle);
    text->addDecimal(time.hour, 2);
    text->add(timeSeparator);
    text->addDecimal(time.minute, 2);
    text->add(timeSeparator);
    text->addDecimal(time.second, 2);
}

} // namespace

void addTimePrefix(FixedText* text, std::time_t now, long utcOffsetSeconds)
{
    addCivilTime(text, now, utcOffsetSeconds, "-", "_", "");
    text->add("_");
}

void addLogTime(FixedText* text, std::time_t now, long utcOffsetSeconds)
{
    addCivilTime(text, now, utcOffsetSeconds, "/", " ", ":");
}

} // namespace crash
