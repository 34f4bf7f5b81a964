#include "vaviravozor/front/Wait.h"

#include "base/fs/Folders.h"
#include "base/text/Encoding.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace
{

enum class WaitStatus { WAITING, READY, TIMED_OUT };

} // namespace

bool waitFor(int timeoutSeconds, const std::function<bool()>& predicate)
{
    if (timeoutSeconds < 1)
        return false;
    const auto start = std::chrono::steady_clock::now();
    auto status = std::make_shared<std::atomic<WaitStatus>>(WaitStatus::WAITING);
    auto worker = std::async(std::launch::async, [status, &predicate] {
        for (;;) {
            const bool done = predicate();
            if (done || *status != WaitStatus::WAITING)
                return done;
            std::this_thread::sleep_for(std::chrono::nanoseconds(50'000'000));
        }
    });
    const auto outcome = worker.wait_until(start + std::chrono::seconds(timeoutSeconds));
    *status = outcome == std::future_status::ready ? WaitStatus::READY : WaitStatus::TIMED_OUT;
    worker.get();
    return outcome == std::future_status::ready;
}

bool waitFile(const std::string& path, int timeoutSeconds)
{
    const std::string systemPath = encoding::utf8_to_sys(path);
    return waitFor(timeoutSeconds, [&systemPath] { return std::ifstream(systemPath).is_open(); });
}

bool waitRemoveFile(const std::string& name, const std::string& folder, int timeoutSeconds)
{
    return waitFor(timeoutSeconds, [&name, &folder] {
        const auto files = filesys::listFolderFiles(folder, true, false, false);
        return std::find(files.begin(), files.end(), name) == files.end();
    });
}
