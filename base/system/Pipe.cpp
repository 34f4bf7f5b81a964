#include "base/system/Pipe.h"

#include "base/system/DetectorErrors.h"

#include <exception>

namespace detector
{

Pipe::Pipe(std::string_view command, std::chrono::milliseconds limit)
{
    helper_program::Outcome outcome;
    try {
        outcome = helper_program::runShell(std::string(command), limit, true);
    } catch (const std::exception&) {
        throw InternalError();
    }
    if (!outcome.ended)
        throw InternalError();
    output_ = std::move(outcome.output);
    stream_ =
        output_.empty() ? std::fopen("/dev/null", "re") : ::fmemopen(output_.data(), output_.size(), "r");
    if (stream_ == nullptr)
        throw InternalError();
}

Pipe::~Pipe()
{
    std::fclose(stream_);
}

} // namespace detector
