#include "provider/csp/AskingSite.h"

#include "provider/csp/Wrapper.h"

#include <mutex>
#include <set>
#include <utility>

namespace capi
{
namespace
{

constexpr DWORD PP_UI_PROMPT_PARAMETER = 21;

struct Registry {
    std::mutex mutex;
    std::string line;
    std::set<std::uintptr_t> contexts;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// A CSP that refuses the parameter keeps its window as it is: nothing to report.
void tell(std::uintptr_t handle, const std::string& line)
{
    Wrapper::instance()->CryptSetProvParam(handle, PP_UI_PROMPT_PARAMETER, reinterpret_cast<const BYTE*>(line.c_str()),
                                           0);
}

std::string replaceLine(std::string line)
{
    Registry& state = registry();
    const std::lock_guard lock(state.mutex);
    std::swap(state.line, line);
    for (const std::uintptr_t handle : state.contexts)
        tell(handle, state.line);
    return line;
}

} // namespace

AskingSite::AskingSite(std::string line) : previous_(replaceLine(std::move(line)))
{
}

AskingSite::~AskingSite()
{
    try {
        replaceLine(std::move(previous_));
    } catch (...) {
    }
}

void enrolContext(std::uintptr_t handle)
{
    Registry& state = registry();
    const std::lock_guard lock(state.mutex);
    state.contexts.insert(handle);
    if (!state.line.empty())
        tell(handle, state.line);
}

void withdrawContext(std::uintptr_t handle)
{
    Registry& state = registry();
    const std::lock_guard lock(state.mutex);
    state.contexts.erase(handle);
}

} // namespace capi
