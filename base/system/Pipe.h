#pragma once

#include "base/system/HelperProgram.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace detector
{

// The whole output of a shell command, read as it runs and handed out as a stream. The command has a
// time limit: one that has not ended by then is killed with everything it started, and no output is
// given (InternalError, as for a command that cannot be started).
// Only fixed commands of the system are run through it, never text from outside.
class Pipe
{
  public:
    explicit Pipe(std::string_view command, std::chrono::milliseconds limit = helper_program::TIME_LIMIT);
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    std::FILE* get() const { return stream_; }

  private:
    std::string output_;
    std::FILE* stream_ = nullptr;
};

} // namespace detector
