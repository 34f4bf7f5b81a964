#include "vaviravozor/front/Wait.h"

#include "base/fs/Folders.h"
#include "base/text/Encoding.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace
{

constexpr std::chrono::milliseconds POLL_INTERVAL{50};

} // namespace

bool waitFor(int timeoutSeconds, const std::function<bool()>& predicate)
{
    if (timeoutSeconds < 1)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() + POLL_INTERVAL > deadline) {
            std::this_thread::sleep_until(deadline);
            return false;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

bool waitFile(const std::string& path, int timeoutSeconds)
{
    const std::string systemPath = encoding::utf8_to_sys(path);
    return waitFor(timeoutSeconds, [&systemPath] { return std::ifstream(systemPath).is_open(); });
}

bool waitRemoveFile(const std::string& name, const std::string& folder, int timeoutSeconds,
                    const std::stop_token& stop)
{
    return waitFor(timeoutSeconds, [&name, &folder, &stop] {
        if (stop.stop_requested())
            return true;
        const auto files = filesys::listFolderFiles(folder, true, false, false);
        return std::find(files.begin(), files.end(), name) == files.end();
    });
}
