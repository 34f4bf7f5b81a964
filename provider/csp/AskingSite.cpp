#include "provider/csp/AskingSite.h"

#include "provider/csp/Wrapper.h"

#include <mutex>
#include <set>
#include <utility>

namespace capi
{

struct AskingSiteRegistry {
    std::mutex mutex;
    std::string line;
    std::set<std::uintptr_t> contexts;
};

namespace
{

constexpr DWORD PP_UI_PROMPT_PARAMETER = 21;

// Shared with every enrolment, so that it lasts as long as the last context enrolled in it.
const std::shared_ptr<AskingSiteRegistry>& registry()
{
    static const auto instance = std::make_shared<AskingSiteRegistry>();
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
    AskingSiteRegistry& state = *registry();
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

ContextEnrolment::ContextEnrolment(std::uintptr_t handle) : registry_(registry()), handle_(handle)
{
    const std::lock_guard lock(registry_->mutex);
    registry_->contexts.insert(handle_);
    if (!registry_->line.empty())
        tell(handle_, registry_->line);
}

ContextEnrolment::~ContextEnrolment()
{
    try {
        const std::lock_guard lock(registry_->mutex);
        registry_->contexts.erase(handle_);
    } catch (...) {
    }
}

} // namespace capi
