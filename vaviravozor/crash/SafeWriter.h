#pragma once

// Text output that is safe inside a signal handler: fixed buffers, no allocation, no locks, plain
// write(2).

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace crash
{

// Appends to a fixed buffer; text that does not fit is cut off.
class FixedText
{
  public:
    static constexpr std::size_t CAPACITY = 4096 + 128;

    void add(const char* text);
    void add(const char* text, std::size_t length);
    void addHex(std::uintptr_t value);
    // value in decimal, at least width digits (zero-padded)
    void addDecimal(long long value, int width = 1);
    const char* text() const { return buffer_; }
    std::size_t size() const { return size_; }
    void clear();

  private:
    char buffer_[CAPACITY] = {};
    std::size_t size_ = 0;
};

// Writes all bytes, retrying after interruptions; false on error.
bool writeAll(int fd, const char* data, std::size_t length);

// "%Y-%m-%d_%H%M%S_" of the moment, local time given as seconds east of UTC.
void addTimePrefix(FixedText* text, std::time_t now, long utcOffsetSeconds);
// "%Y/%m/%d %H:%M:%S" likewise (the server log's time format).
void addLogTime(FixedText* text, std::time_t now, long utcOffsetSeconds);

} // namespace crash
