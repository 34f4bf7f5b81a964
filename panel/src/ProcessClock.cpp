/*
 * Works out how long a process has run from two texts under /proc: its start in clock ticks after
 * boot and the system's uptime in seconds. Unreadable values end as -1 ticks or 0 seconds.
 */
#include "panel/src/ProcessClock.h"

#include "vaviravozor/front/Process.h"

#include <unistd.h>

#include <sstream>

namespace control_panel
{

long long startTicks(const std::string& stat)
{
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // after the name: state (field 3) ... starttime (field 22), the 20th field from here
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Twenty reads, fields 3 to 22, each overwriting the last, leave the start time in field.
    for (int index = 3; index <= 22; ++index)
        if (!(fields >> field))
            return -1;
    try {
        std::size_t used = 0;
        // used shows where the number ended, so "12x" is refused.
        const long long ticks = std::stoll(field, &used);
        return used == field.size() && ticks >= 0 ? ticks : -1;
    } catch (...) {
        return -1;
    }
}

long long processStartTicks(std::uint32_t pid)
{
    return startTicks(process::readProcFile("/proc/" + std::to_string(pid) + "/stat"));
}

std::int64_t operatingTime(std::uint32_t pid)
{
    if (!process::isRunning(pid))
        return 0;
    const long long ticks = processStartTicks(pid);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    std::istringstream uptimeText(process::readProcFile("/proc/uptime"));
    double uptime = 0;
    if (ticks < 0 || perSecond <= 0 || !(uptimeText >> uptime))
        return 0;
    // With 12000 ticks at 100 per second and an uptime of 500.5, this gives 380.5, returned as
    // 380.
    const double seconds = uptime - static_cast<double>(ticks) / static_cast<double>(perSecond);
    return seconds > 0 ? static_cast<std::int64_t>(seconds) : 0;
}

} // namespace control_panel
