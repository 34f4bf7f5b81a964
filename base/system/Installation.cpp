#include "base/system/Installation.h"

#include "base/fs/Catalog.h"
#include "base/system/ServerPidFile.h"

#include <mutex>
#include <string>
#include <utility>

namespace orvex_signer
{

std::string m_installPathCache;

namespace
{

// The request process's threads and the server's thread pool ask at once, the first of them filling
// the cache.
std::mutex& cacheMutex()
{
    static std::mutex filling;
    return filling;
}

} // namespace

std::string installPath()
{
    const std::lock_guard lock(cacheMutex());
    if (m_installPathCache.empty()) {
        const std::string maker = "ORVEX";
        m_installPathCache =
            filesys::catalog::localAppData() + "/" + maker + "/" + maker + " " + "Darezu" + " Host";
    }
    return m_installPathCache;
}

void setInstallPath(std::string path)
{
    const std::lock_guard lock(cacheMutex());
    m_installPathCache = std::move(path);
}

std::uint32_t hostPid()
{
    return readServerPidFile(installPath() + "/nginx.pid");
}

} // namespace orvex_signer
