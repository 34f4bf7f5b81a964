#pragma once

#include "vaviravozor/front/SameUser.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// How long a window of a page's request may stay open without an answer.
inline constexpr std::chrono::seconds WINDOW_TIME_LIMIT{180};

// Closes the windows of the request being served when nobody can see their answer any more: when the
// browser's connection that asked for them is gone, or when a window has stayed open longer than the
// time limit. A window is shown by a dialog host, a child of this process; ending the host is what the
// core library takes for the user's cancel, so the request is answered as cancelled. Only this
// process's own children of the dialog host's name are ever ended.
class WindowWatch
{
  public:
    explicit WindowWatch(std::chrono::milliseconds timeLimit = WINDOW_TIME_LIMIT,
                         std::string dialogHostName = "ORVEXDialogHost");
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    // The windows opened while a Scope lives belong to the request of that browser connection. Scopes
    // nest (a request served between the items of another): the inner one's end gives the windows back
    // to the outer one's connection.
    class Scope
    {
      public:
        Scope(WindowWatch& watch, const detector::BrowserConnection& connection);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        WindowWatch& watch_;
        std::optional<detector::BrowserConnection> outer_;
    };

  private:
    void run();
    // One look at this process's dialog hosts; ends those that nobody waits for.
    void look(const detector::BrowserConnection& connection);

    const std::chrono::milliseconds timeLimit_;
    const std::string dialogHostName_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<detector::BrowserConnection> watched_;
    bool stopping_ = false;
    // when each dialog host was first seen
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> shown_;
    // consecutive looks that found the connection gone (one may be a passing failure to ask)
    int goneLooks_ = 0;
    std::thread thread_;
};
