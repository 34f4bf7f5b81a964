#pragma once

#include <functional>
#include <stop_token>
#include <string>

// True when predicate returned true before the time-out (whole seconds; below 1 gives false
// without asking). The predicate is asked at once and then every 50 ms, in the calling thread; an
// exception of the predicate is passed on.
bool waitFor(int timeoutSeconds, const std::function<bool()>& predicate);
// True when the file could be opened for reading before the time-out.
bool waitFile(const std::string& path, int timeoutSeconds);
// True when the folder holds no regular file of that name before the time-out; a folder that
// cannot be listed throws its listing error. A stop ends the wait at once (true, as nothing is left to
// wait for): a caller that can be stopped looks at its token first.
bool waitRemoveFile(const std::string& name, const std::string& folder, int timeoutSeconds,
                    const std::stop_token& stop = {});
