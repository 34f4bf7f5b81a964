#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// What wakes the request loop: a change of the queue folder (a queue file that appears or goes, the
// folder's mark) and whatever may mean that the server has gone: its master's end, seen through a
// process descriptor, or a change of the installation folder, where the pid file lies. So the loop sleeps
// at rest until one of them comes; where one cannot be watched, it looks now and then instead.
class LoopWake
{
  public:
    LoopWake(const std::string& queueFolder, const std::string& installation);
    ~LoopWake();
    LoopWake(const LoopWake&) = delete;
    LoopWake& operator=(const LoopWake&) = delete;

    // Whether a queue file that appears wakes the loop.
    bool watchesFolder() const { return folder_ != -1; }
    // Whether the server's end wakes the loop: its master is followed and the installation folder watched.
    bool watchesServer() const { return installation_ != -1 && master_ != -1; }

    // Follows the master of that id, which the loop has just seen running. A master followed to its end
    // is not followed again: its id may still read as running (a zombie, or given to another process).
    void follow(std::uint32_t master);

    struct Woken {
        bool folder = false; // the queue folder changed
        bool server = false; // the master ended or the installation folder changed
    };
    // Waits at most the pause for a change (none: only looks).
    Woken wait(std::chrono::microseconds pause);

  private:
    int folder_ = -1;
    int installation_ = -1;
    int master_ = -1;
    std::uint32_t followed_ = 0;
};
