#include "base/system/Installation.h"

#include "base/fs/Catalog.h"
#include "base/fs/Files.h"

#include <mutex>
#include <string>

namespace orvex_signer
{

std::string m_installPathCache;

std::string installPath()
{
    // The request process's threads and the server's thread pool ask at once, the first of them
    // filling the cache.
    static std::mutex filling;
    const std::lock_guard lock(filling);
    if (m_installPathCache.empty()) {
        const std::string maker = "ORVEX";
        m_installPathCache =
            filesys::catalog::localAppData() + "/" + maker + "/" + maker + " " + "Darezu" + " Host";
    }
    return m_installPathCache;
}

std::uint32_t hostPid()
{
    const auto bytes = filesys::readFile(installPath() + "/nginx.pid", 0, 0);
    return static_cast<std::uint32_t>(std::stoul(std::string(bytes.begin(), bytes.end()), nullptr, 10));
}

} // namespace orvex_signer
