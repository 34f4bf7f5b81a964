#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The panel runs once per user. Copies are the user's living processes named "QSHControlPanel"; a lock
// file in the host folder's temporary folder, held for the panel's life, decides between copies that
// start together, which would otherwise each see the other and both end.
namespace control_panel::single_instance
{

inline constexpr char PANEL_NAME[] = "QSHControlPanel";

// The user's other living copies of the panel, the longest running first.
std::vector<std::uint32_t> otherCopies();

// Takes the lock at lockPath for the rest of the process's life: 1 when taken (or already held by
// this process); false when another process holds it; nullopt-like -1 when the lock file cannot be
// opened (its folder missing), so that only the count decides.
int takeLock(const std::string& lockPath);

// True when another copy runs; that copy is then asked (SIGUSR1) to show its window. With the lock
// taken this process is the running copy; with the lock held by another, that one is; without a lock
// file the count of copies decides.
bool anotherCopyRuns(const std::string& lockPath);

} // namespace control_panel::single_instance
