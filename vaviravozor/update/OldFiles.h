#pragma once

#include <chrono>
#include <stop_token>
#include <string>

// What an update leaves behind: files moved aside (their names hold ".old") and resource files
// that the control panel's bundle no longer ships.
namespace update
{

struct Layout;

// Removes, in the folder and every folder below it (links are not followed), the regular files
// whose names hold ".old"; with withOldPid unset the server's old pid file ("nginx.pid.oldbin")
// stays. Removal failures are ignored; a folder that cannot be listed throws its listing error.
// Also removes the old resource files once per folder visited.
void removeOldFiles(const Layout& layout, const std::string& folder, bool withOldPid);

// Removes, in one folder of the installation, the files whose names hold ".old" once each has stayed
// there for the wait. Files of an update are no leftovers: while one runs, or one ended mid-way left its
// record (its aside links are what its roll-back puts back), nothing is removed and nothing waited for;
// each removal is made under the update lock. A stop ends the sweep at its next look, removing nothing
// more. Never throws.
void sweepOldFiles(const Layout& layout, const std::string& folder, std::chrono::seconds wait,
                   const std::stop_token& stop = {});

// Removes "icon.png" and "ORVEXSigner.json" from the bundle's resources; failures are ignored.
void removeOldResourceFiles(const Layout& layout);
void removeOldResourceFiles();

} // namespace update
