#pragma once

#include <cstdint>
#include <string>

namespace orvex_signer
{

// The process id in a pid file of the local web server (decimal text). The file is read only as a
// regular file: a link in its place is not followed and a FIFO or device never waited on; anything
// but a regular file counts as no pid file. filesys::ReadFileError when there is none (or it cannot
// be read); std::invalid_argument or std::out_of_range when it holds no number or one too large.
std::uint32_t readServerPidFile(const std::string& path);

} // namespace orvex_signer
