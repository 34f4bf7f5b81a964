#pragma once

#include <functional>
#include <vector>

// Runs every task on a thread of its own, all at once, and returns only when all have ended.
// Without ignoreErrors the exception of the first failing task in list order is rethrown.
void runAsync(const std::vector<std::function<void()>>& tasks, bool ignoreErrors);
