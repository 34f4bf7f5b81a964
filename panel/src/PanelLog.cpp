#include "panel/src/PanelLog.h"

#include "base/fs/Files.h"
#include "base/system/Installation.h"
#include "base/text/LocalInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace control_panel
{

void logPanelError(std::string_view scope, std::string_view text)
{
    try {
        const std::string line = qs::currentTime("%Y/%m/%d %H:%M:%S") + " [error] " + std::string(scope) + ": " +
                                 std::string(text) + "\n";
        const std::string log = orvex_signer::installPath() + "/logs/panel.log";
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;
        filesys::writeAll(fd, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        ::close(fd);
    } catch (...) {
    }
}

} // namespace control_panel
