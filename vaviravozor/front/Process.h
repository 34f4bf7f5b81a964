#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace process
{

// One process of the process table: the kernel's command name (the executable's file name, at
// most 15 bytes), the process and parent ids, the command line with its parts joined by blanks
// (what the process shows as its title) and whether it has ended but not been reaped (a zombie).
struct Info {
    std::wstring name;
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
    std::string title;
    bool zombie = false;
};

// The kernel's command name of a process that runs the executable of that file name: its first 15 bytes.
std::wstring commandNameOf(std::string_view executable);
// The whole text of a file of /proc (which tells no size ahead); empty when it cannot be read.
std::string readProcFile(const std::string& path);
// What a process shows as its title: its command line with its parts joined by blanks; empty when it
// cannot be read.
std::string titleOf(std::uint32_t pid);
// Every process of the table (from /proc); detector::InternalError when the table cannot be read.
std::vector<Info> list();
// The id of the first process whose parent is ppid; 0 when there is none.
std::uint32_t getChildPid(std::uint32_t ppid);
// True when a process with exactly that id exists and has not ended (a zombie does not run).
bool isRunning(std::uint32_t pid);
// True when a running process of that command name exists, of the current user when sameUser is
// set, with that id when pid is not 0.
bool isRunning(std::string_view name, bool sameUser, std::uint32_t pid);
// The id of a running process of that command name (of the current user when sameUser is set);
// 0 when there is none.
std::uint32_t findRunning(std::string_view name, bool sameUser);
// True when the process with that id runs under that command name (of the current user when
// sameUser is set): what isRunning(name, sameUser, pid) says, from that one process's entries.
bool runsAs(std::uint32_t pid, std::string_view name, bool sameUser);

// A process looked for by name again and again: the one found last is checked first, and the
// process table is scanned only when it has gone. Answers as isRunning(name, sameUser, 0).
class KnownProcess
{
  public:
    KnownProcess(std::string name, bool sameUser) : name_(std::move(name)), sameUser_(sameUser) {}
    bool isRunning();

  private:
    const std::string name_;
    const bool sameUser_;
    std::atomic<std::uint32_t> pid_{0};
};

// kill(pid, SIGKILL)
int killByPid(std::uint32_t pid);
// SIGKILL to every process of that name of the current user; never throws.
void killByName(std::string_view name);
// Seconds the process has been running; 0 when it does not run or the time cannot be read.
std::int64_t operatingTime(std::uint32_t pid);
// ps's elapsed time ("[[dd-]hh:]mm:ss") in seconds; 0 when it does not parse.
std::int64_t elapsedSeconds(std::string etime);
// How long run() waits for its program (the server's launcher, the control panel's commands).
inline constexpr std::chrono::seconds RUN_LIMIT{60};
// Runs "<quoted program>" followed by the arguments through the shell; true on exit status 0 within
// RUN_LIMIT. A program still running then is killed with what it started in its process group (a
// server it started as a daemon has left that group) and counts as failed.
// Callers pass their own leading blank in the arguments (" -s reload").
bool run(std::string_view program, std::string_view arguments);
// The shell command of run().
std::string shellCommand(std::string_view program, std::string_view arguments);

} // namespace process

// True when the process exists and its effective user is this process's effective user.
bool isSameUserPid(std::uint32_t pid);
