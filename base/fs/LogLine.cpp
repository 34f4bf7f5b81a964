#include "base/fs/LogLine.h"

#include "base/fs/Files.h"
#include "base/text/LocalInfo.h"

#include <fcntl.h>
#include <unistd.h>

namespace filesys
{

void appendLogLine(const std::string& logPath, std::string_view level, std::string_view scope,
                   std::string_view text)
{
    try {
        const std::string line = qs::currentTime("%Y/%m/%d %H:%M:%S") + " [" + std::string(level) + "] " +
                                 std::string(scope) + ": " + std::string(text) + "\n";
        const int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;
        writeAll(fd, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        ::close(fd);
    } catch (...) {
    }
}

} // namespace filesys
