#include "base/system/Pipe.h"

#include "base/system/DetectorErrors.h"

namespace detector
{

Pipe::Pipe(std::string_view command)
{
    stream_ = ::popen(std::string(command).c_str(), "re");
    if (stream_ == nullptr)
        throw InternalError();
}

Pipe::~Pipe()
{
    ::pclose(stream_);
}

} // namespace detector
