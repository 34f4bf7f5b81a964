/*
 * Lists the diagnostic work and runs text tasks in parallel. The lists fix the order, and runAsync
 * keeps it by collecting futures in the order it started them, whichever task finishes first.
 */
#include "panel/src/diagnostics/DiagnosticTasks.h"

#include "panel/src/diagnostics/Collectors.h"
#include "panel/src/diagnostics/Sections.h"

#include <exception>
#include <future>

namespace email_content
{

std::vector<std::function<void()>> getAttachmentTasks()
{
    return {getInstallLog, getDiagnosticReports};
}

std::vector<TextTask> getBodyInfoTasks()
{
    return {getCommonInfo,          getProxySettings,       getOsInfo,
            getBrowsersInformation, getAvailableCryptoText, getListReaders};
}

std::vector<std::string> runAsync(const std::vector<TextTask>& tasks, bool ignoreErrors)
{
    std::vector<std::future<std::string>> running;
    running.reserve(tasks.size());
    for (const auto& task : tasks)
        running.push_back(std::async(std::launch::async, task));
    std::vector<std::string> results;
    std::exception_ptr failure;
    for (auto& result : running) {
        try {
            results.push_back(result.get());
        } catch (...) {
            // Only the first failure is kept, and the loop goes on so that the remaining results
            // are still waited for. Ignored failures leave no gap, so a result's index may differ
            // from its task's.
            if (!ignoreErrors && !failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    return results;
}

} // namespace email_content
