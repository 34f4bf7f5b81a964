#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

// The error of the command layer: an answer code (0 = no error), a message for the user (Russian texts in
// Windows-1251) and a detail text for the caller. A value type: copied into command and answer records.
class BasicException : public std::exception
{
  public:
    BasicException(std::uint16_t code, std::string_view message, std::string_view data);
    explicit BasicException(std::string_view message);
    BasicException() : BasicException(0, {}, {}) {}

    const char* what() const noexcept override { return message_.c_str(); }
    virtual std::uint16_t code() const { return code_; }
    virtual std::string data() const { return data_; }

  private:
    std::uint16_t code_;
    std::string message_;
    std::string data_;
};

// The error-level log line of an exception, or nothing when the code is 0 and the message empty.
std::optional<std::string> basicExceptionLogLine(std::uint16_t code, std::string_view message,
                                                 std::string_view data);
