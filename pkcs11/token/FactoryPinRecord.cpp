/*
 * Remembers, for the life of the process, the pairs of module path and serial given to markGone();
 * knownGone() looks a pair up under the same mutex, and no pair is removed.
 */
#include "pkcs11/token/FactoryPinRecord.h"

#include <mutex>
#include <set>
#include <utility>

namespace factory_pin
{

namespace
{

struct Record {
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>> gone;
};

Record& record()
{
    // Built on first use; the language makes that initialisation thread-safe.
    static Record instance;
    return instance;
}

} // namespace

bool knownGone(const std::string& modulePath, const std::string& serial)
{
    Record& r = record();
    const std::lock_guard lock(r.mutex);
    return r.gone.count({modulePath, serial}) != 0;
}

void markGone(const std::string& modulePath, const std::string& serial)
{
    Record& r = record();
    const std::lock_guard lock(r.mutex);
    r.gone.emplace(modulePath, serial);
}

} // namespace factory_pin
