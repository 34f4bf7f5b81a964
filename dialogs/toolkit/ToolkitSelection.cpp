#include "dialogs/toolkit/NoDisplayToolkit.h"
#include "dialogs/toolkit/Toolkit.h"

#include <mutex>

namespace toolkit
{
namespace
{

std::mutex& selectionMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The back-end chosen at first use, or installed by a test.
std::shared_ptr<Toolkit>& selected()
{
    static std::shared_ptr<Toolkit> toolkit;
    return toolkit;
}

// A build with a display back-end tries it here first; this build has none.
std::shared_ptr<Toolkit> choose()
{
    return std::make_shared<NoDisplayToolkit>();
}

} // namespace

std::shared_ptr<Toolkit> current()
{
    const std::lock_guard lock(selectionMutex());
    if (!selected())
        selected() = choose();
    return selected();
}

void install(std::shared_ptr<Toolkit> toolkit)
{
    const std::lock_guard lock(selectionMutex());
    selected() = std::move(toolkit);
}

} // namespace toolkit
