#include "base/errors/Logger.h"

namespace qs
{

class LoggerImpl
{
};

Logger::Logger() = default;
Logger::Logger(std::string_view) {}
Logger::~Logger() = default;
Logger::Logger(Logger&&) noexcept = default;
Logger& Logger::operator=(Logger&&) noexcept = default;

void Logger::result(std::string_view) const {}
void Logger::debug(std::string_view) const {}
void Logger::info(std::string_view) const {}
void Logger::warning(std::string_view) const {}
void Logger::error(std::string_view) const {}
void Logger::fatal(std::string_view) const {}

void Logger::setLogPath(std::string_view) {}

std::string Logger::logPath()
{
    return {};
}

} // namespace qs
