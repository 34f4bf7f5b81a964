#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qs
{

inline constexpr const char* LOG_EXTENSION = ".log";

class LoggerImpl;

// The logging facade every operation opens under its "Class::method" scope. This system writes no log:
// the implementation is always empty and every operation returns at once.
class Logger
{
  public:
    Logger();
    explicit Logger(std::string_view scope);
    ~Logger();
    Logger(Logger&&) noexcept;
    Logger& operator=(Logger&&) noexcept;

    void result(std::string_view text) const;
    void debug(std::string_view text) const;
    void info(std::string_view text) const;
    void warning(std::string_view text) const;
    void error(std::string_view text) const;
    void fatal(std::string_view text) const;

    static void setLogPath(std::string_view path);
    static std::string logPath();

  private:
    std::unique_ptr<LoggerImpl> impl_;
};

} // namespace qs
