#include "base/errors/BasicException.h"

#include "base/errors/Logger.h"

std::optional<std::string> basicExceptionLogLine(std::uint16_t code, std::string_view message,
                                                 std::string_view data)
{
    if (code == 0 && message.empty())
        return std::nullopt;
    std::string line = "code: " + std::to_string(code) + " message: ";
    line.append(message);
    line.append(" data: ");
    line.append(data);
    return line;
}

BasicException::BasicException(std::uint16_t code, std::string_view message, std::string_view data)
    : code_(code), message_(message), data_(data)
{
    if (auto line = basicExceptionLogLine(code_, message_, data_))
        qs::Logger().error(*line);
}

BasicException::BasicException(std::string_view message) : code_(0), message_(message)
{
    qs::Logger().error(message_);
}
