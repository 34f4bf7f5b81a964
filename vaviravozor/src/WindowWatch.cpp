#include "vaviravozor/src/WindowWatch.h"

#include "base/system/Installation.h"
#include "base/text/Encoding.h"
#include "vaviravozor/front/Process.h"

#include <signal.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace
{

// A request that answers within this time never had a window worth watching.
constexpr std::chrono::milliseconds FIRST_LOOK{500};
constexpr std::chrono::milliseconds LOOK_INTERVAL{500};
// The connection must be found gone this many times in a row before its windows are closed.
constexpr int GONE_LOOKS = 2;

std::vector<std::uint32_t> childrenNamed(const std::wstring& name)
{
    std::vector<std::uint32_t> children;
    const auto self = static_cast<std::uint32_t>(::getpid());
    try {
        for (const auto& info : process::list())
            if (info.ppid == self && !info.zombie && info.name == name)
                children.push_back(info.pid);
    } catch (...) {
        // the process table could not be read: look again next time
    }
    return children;
}

bool connectionStands(const detector::BrowserConnection& connection)
{
    try {
        return detector::isSameUser(&connection, orvex_signer::hostPid());
    } catch (...) {
        return false;
    }
}

} // namespace

WindowWatch::WindowWatch(std::chrono::milliseconds timeLimit, std::string dialogHostName)
    : timeLimit_(timeLimit), dialogHostName_(std::move(dialogHostName)), thread_([this] { run(); })
{
}

WindowWatch::~WindowWatch()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

WindowWatch::Scope::Scope(WindowWatch& watch, const detector::BrowserConnection& connection) : watch_(watch)
{
    {
        std::lock_guard lock(watch_.mutex_);
        outer_ = std::exchange(watch_.watched_, connection);
    }
    watch_.changed_.notify_all();
}

WindowWatch::Scope::~Scope()
{
    {
        std::lock_guard lock(watch_.mutex_);
        watch_.watched_ = outer_;
    }
    watch_.changed_.notify_all();
}

void WindowWatch::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!watched_) {
            shown_.clear();
            goneLooks_ = 0;
            changed_.wait(lock, [this] { return stopping_ || watched_.has_value(); });
            // most requests are answered before the first look
            changed_.wait_for(lock, FIRST_LOOK, [this] { return stopping_ || !watched_; });
            continue;
        }
        const detector::BrowserConnection connection = *watched_;
        lock.unlock();
        look(connection);
        lock.lock();
        changed_.wait_for(lock, LOOK_INTERVAL, [this] { return stopping_ || !watched_; });
    }
}

void WindowWatch::look(const detector::BrowserConnection& connection)
{
    const auto hosts = childrenNamed(encoding::utf8_to_utf16(dialogHostName_));
    const auto now = std::chrono::steady_clock::now();
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> shown;
    for (const auto pid : hosts) {
        const auto seen = shown_.find(pid);
        shown[pid] = seen == shown_.end() ? now : seen->second;
    }
    shown_ = std::move(shown);
    if (shown_.empty()) {
        goneLooks_ = 0;
        return;
    }
    goneLooks_ = connectionStands(connection) ? 0 : goneLooks_ + 1;
    // A child is not reaped before the core library has waited for it, so its id cannot have been
    // given to another process meanwhile.
    for (const auto& [pid, since] : shown_)
        if (goneLooks_ >= GONE_LOOKS || now - since >= timeLimit_)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
}
