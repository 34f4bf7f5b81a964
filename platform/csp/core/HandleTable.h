#pragma once

// Handles handed to callers are counters, looked up on every call; a handle that is not in the
// table (released, never issued, of another kind) is refused with the table's error code.

#include "platform/csp/core/CspError.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace csp
{

template <class Object>
class HandleTable
{
  public:
    HandleTable(std::uintptr_t base, DWORD invalidCode) : next_(base), invalidCode_(invalidCode) {}

    std::uintptr_t add(std::shared_ptr<Object> object)
    {
        std::lock_guard lock(mutex_);
        const std::uintptr_t handle = ++next_;
        objects_.emplace(handle, std::move(object));
        return handle;
    }

    std::shared_ptr<Object> get(std::uintptr_t handle) const
    {
        std::lock_guard lock(mutex_);
        const auto found = objects_.find(handle);
        if (found == objects_.end())
            throw CspError(invalidCode_);
        return found->second;
    }

    void remove(std::uintptr_t handle)
    {
        std::shared_ptr<Object> removed;
        {
            std::lock_guard lock(mutex_);
            const auto found = objects_.find(handle);
            if (found == objects_.end())
                throw CspError(invalidCode_);
            removed = std::move(found->second);
            objects_.erase(found);
        }
    }

  private:
    mutable std::mutex mutex_;
    std::uintptr_t next_;
    DWORD invalidCode_;
    std::map<std::uintptr_t, std::shared_ptr<Object>> objects_;
};

} // namespace csp
