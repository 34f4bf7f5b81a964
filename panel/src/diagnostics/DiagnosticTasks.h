#pragma once

#include <functional>
#include <string>
#include <vector>

namespace email_content
{

using TextTask = std::function<std::string()>;

// The collectors that copy files into the logs folder, in this order.
std::vector<std::function<void()>> getAttachmentTasks();
// The sections of the diagnostic text, in the order they appear.
std::vector<TextTask> getBodyInfoTasks();

// Starts every task on a thread of its own, then collects the results in list order. With ignoreErrors
// a task that throws adds no result; without it the first failure in list order passes on once the
// tasks before it were collected (every task has ended before this returns either way).
std::vector<std::string> runAsync(const std::vector<TextTask>& tasks, bool ignoreErrors);

} // namespace email_content
