#include "api/state/RunAction.h"

#include "dialogs/window/AuthenticationWindows.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace cryptoprovider
{

void runAction(const std::function<void()>& action, ConfirmationType type)
{
    std::atomic<bool> done{false};
    std::thread promptThread;
    try {
        promptThread = std::thread([type, &done] {
            try {
                prompt::dialog(type, &done);
            } catch (...) {
                // The prompt is an aid beside the operation; its failure must not end the process.
            }
        });
    } catch (const std::system_error&) {
        // No thread for the prompt: the action runs without it.
    }

    std::exception_ptr failure;
    try {
        action();
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    if (promptThread.joinable())
        promptThread.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace cryptoprovider
