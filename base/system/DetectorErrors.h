#pragma once

#include <exception>

namespace detector
{

// A failing system call of the system-information helpers (fixed Windows-1251 text).
class InternalError : public std::exception
{
  public:
    const char* what() const noexcept override;
};

// No connection of the process asked for (fixed Windows-1251 text).
class ConnectionNotFound : public std::exception
{
  public:
    const char* what() const noexcept override;
};

} // namespace detector
