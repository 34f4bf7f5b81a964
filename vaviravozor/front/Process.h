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

// True when the process runs that executable file and is wholly this user's: the same device and
// inode as the file (or, once the file was replaced under it, the kernel's name of the former file:
// the path followed by " (deleted)"), and both its real and its effective user are this process's
// effective user (a set-user-id program another user started is not). A name, a title or a path text
// that another mount namespace can repeat never makes a process one of ours.
bool runsExecutable(std::uint32_t pid, const std::string& executable);
// True when both the real and the effective user of the process are this process's effective user.
bool isWhollyOurs(std::uint32_t pid);
// True when the process runs but keeps its executable out of this process's sight: it made itself
// undumpable (as the request process does) and this process may not look at it.
bool hidesExecutable(std::uint32_t pid);
// The file this process runs, by its path (the kernel's " (deleted)" taken off: the file that replaced
// it is the same program's); empty when it cannot be read.
std::string ownExecutable();
// True when the process is this user's run of that program: runsExecutable(), or, where the process
// keeps its executable out of this process's sight (the request process and the control panel make
// themselves undumpable, so that only root may look at them) or the file is not there to compare with,
// a process of this user (real and effective) with the program's command name.
bool runsProgram(std::uint32_t pid, const std::string& executable);
// The running processes (not zombies) that runsProgram() finds for that file.
std::vector<std::uint32_t> findExecutable(const std::string& executable);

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
