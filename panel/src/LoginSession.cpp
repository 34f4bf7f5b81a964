/*
 * Reads a session number from a file, turning a missing, malformed or out-of-range one into 0.
 */
#include "panel/src/LoginSession.h"

#include <fstream>
#include <limits>

namespace control_panel
{

std::uint32_t loginSessionId(const std::string& path)
{
    std::ifstream file(path);
    unsigned long long id = 0;
    if (!(file >> id) || id >= std::numeric_limits<std::uint32_t>::max())
        return 0;
    return static_cast<std::uint32_t>(id);
}

} // namespace control_panel
