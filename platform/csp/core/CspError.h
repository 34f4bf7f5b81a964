#pragma once

#include "csp/CryptoApi.h"

#include <stdexcept>

namespace csp
{

// A failure of a CSP operation, carrying the code that the entry point leaves as the last error.
class CspError : public std::runtime_error
{
  public:
    explicit CspError(DWORD code) : std::runtime_error("CSP error"), code_(code) {}
    DWORD code() const { return code_; }

  private:
    DWORD code_;
};

} // namespace csp
