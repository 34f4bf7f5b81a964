#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace detector
{

// The output of a shell command started with popen; closing waits for the command to end.
// Only fixed commands of the system are run through it, never text from outside.
class Pipe
{
  public:
    explicit Pipe(std::string_view command);
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    std::FILE* get() const { return stream_; }

  private:
    std::FILE* stream_;
};

} // namespace detector
