#include "dialogs/toolkit/remote/RemoteToolkit.h"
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

// The dialog host installed beside the request process shows the windows; each window or panel finds
// out there whether a display opens, and answers as without one when none does.
std::shared_ptr<Toolkit> choose()
{
    return std::make_shared<remote::RemoteToolkit>(remote::installedHostPath());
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
