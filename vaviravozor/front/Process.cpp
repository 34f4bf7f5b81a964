/*
 * Finds, identifies and kills processes by reading the text files under /proc, and runs shell
 * commands. list() takes a snapshot of the process table; the searches by name, executable or
 * parent filter it, while checks on a single pid read that process's own files afresh. Nothing
 * holds a process in place between two reads, so a file that has vanished counts as "not running"
 * or "no match" instead of an error. Identity is settled by the executable's inode where it can be
 * read, otherwise by command name and user.
 */
#include "vaviravozor/front/Process.h"

#include "base/system/DetectorErrors.h"
#include "base/system/HelperProgram.h"
#include "base/system/Pipe.h"
#include "base/text/Encoding.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace
{

bool isNumber(const char* text)
{
    // Without this test an empty name would pass the loop and count as a number.
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// State and parent id follow the command name, which is in parentheses and may hold both.
bool readStat(std::uint32_t pid, char* state, std::uint32_t* ppid)
{
    const std::string stat = process::readProcFile("/proc/" + std::to_string(pid) + "/stat");
    // Searching from the end copes with a name that itself holds ')': "42 (a) b) S 7" gives state
    // S and parent 7.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    unsigned long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %lu", state, &parent) != 2)
        return false;
    *ppid = static_cast<std::uint32_t>(parent);
    return true;
}

// The kernel's command name of the process (empty when it cannot be read).
std::string commandName(std::uint32_t pid)
{
    std::string name = process::readProcFile("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// The kernel's name of an executable file that was replaced (or removed) while it ran: its path with
// the folder's links resolved, followed by " (deleted)".
std::string deletedName(const std::string& executable)
{
    const auto slash = executable.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : executable.substr(0, slash);
    // Only the folder is resolved, because the file itself may no longer exist; if the folder
    // cannot be resolved either, it is used as given.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
    return (real ? std::string(real.get()) : folder) +
           executable.substr(slash == std::string::npos ? 0 : slash) + " (deleted)";
}

std::string linkTarget(const std::string& link)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    // readlink() adds no terminating NUL and cuts silently, so a result that fills the buffer may
    // be incomplete and is treated like a failure: empty.
    return length > 0 && static_cast<std::size_t>(length) < sizeof target
               ? std::string(target, static_cast<std::size_t>(length))
               : std::string();
}

} // namespace

namespace process
{

// Both the real and the effective user must be ours, which is stricter than isSameUserPid(): a
// process with another real user that only acts under our id is refused.
bool isWhollyOurs(std::uint32_t pid)
{
    const std::string status = readProcFile("/proc/" + std::to_string(pid) + "/status");
    // The leading newline ties the match to the start of a line, so text inside another field
    // cannot be taken for the entry.
    const auto line = status.find("\nUid:");
    unsigned long real = 0, effective = 0;
    return line != std::string::npos &&
           std::sscanf(status.c_str() + line + 1, "Uid: %lu %lu", &real, &effective) == 2 &&
           real == ::geteuid() && effective == ::geteuid();
}

bool hidesExecutable(std::uint32_t pid)
{
    char target[PATH_MAX];
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    // errno has to be tested before isRunning(), whose own file reads may overwrite it.
    return ::readlink(exe.c_str(), target, sizeof target) == -1 && (errno == EACCES || errno == EPERM) &&
           isRunning(pid);
}

// After the running file was replaced, the link ends in " (deleted)"; the suffix is cut so that
// the path names the file now in its place.
std::string ownExecutable()
{
    std::string path = linkTarget("/proc/self/exe");
    constexpr std::string_view DELETED = " (deleted)";
    if (path.size() > DELETED.size() &&
        path.compare(path.size() - DELETED.size(), DELETED.size(), DELETED) == 0)
        path.resize(path.size() - DELETED.size());
    return path;
}

bool runsExecutable(std::uint32_t pid, const std::string& executable)
{
    if (pid == 0 || !isRunning(pid) || !isWhollyOurs(pid))
        return false;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    struct stat running {
    }, file{};
    // stat() follows the /proc link to the file really being run, so device and inode match even
    // when the two paths are spelled differently.
    if (::stat(exe.c_str(), &running) == 0 && ::stat(executable.c_str(), &file) == 0 &&
        running.st_dev == file.st_dev && running.st_ino == file.st_ino)
        return true;
    // Reached when the file at the path is a different one or missing: a process started before
    // the replacement still counts. An unreadable link gives an empty text, which never equals the
    // deleted name.
    return linkTarget(exe) == deletedName(executable);
}

bool runsProgram(std::uint32_t pid, const std::string& executable)
{
    if (runsExecutable(pid, executable))
        return true;
    struct stat file {
    };
    const auto slash = executable.rfind('/');
    // (the kernel keeps the first 15 bytes of a program's name)
    const std::string name = executable.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 15);
    // The weaker match by name is allowed only when the executable's link is closed to us or the
    // file is gone; otherwise the inode comparison has already decided.
    return (hidesExecutable(pid) || ::stat(executable.c_str(), &file) != 0) && isWhollyOurs(pid) &&
           runsAs(pid, name, true);
}

std::vector<std::uint32_t> findExecutable(const std::string& executable)
{
    std::vector<std::uint32_t> found;
    // A failure ends the search quietly and the pids found so far are returned, so an empty result
    // does not prove that nothing runs.
    try {
        for (const auto& info : list())
            if (!info.zombie && runsProgram(info.pid, executable))
                found.push_back(info.pid);
    } catch (...) {
    }
    return found;
}

std::wstring commandNameOf(std::string_view executable)
{
    // the kernel's field holds 16 bytes with the terminating NUL
    constexpr std::size_t COMMAND_NAME_BYTES = 15;
    // No folder is stripped here, so a bare file name must be passed for the result to match
    // Info::name.
    return encoding::utf8_to_utf16(std::string(executable.substr(0, COMMAND_NAME_BYTES)));
}

// Gives an empty text when the file cannot be opened, which callers take as a process that has
// ended.
std::string readProcFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string titleOf(std::uint32_t pid)
{
    std::string title = readProcFile("/proc/" + std::to_string(pid) + "/cmdline");
    // Arguments are separated and ended by NUL bytes: "a\0b\0" becomes "a b".
    while (!title.empty() && title.back() == '\0')
        title.pop_back();
    std::replace(title.begin(), title.end(), '\0', ' ');
    return title;
}

std::vector<Info> list()
{
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        throw detector::InternalError();
    std::vector<Info> processes;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!isNumber(entry->d_name))
            continue;
        Info info;
        info.pid = static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10));
        char state = 0;
        if (!readStat(info.pid, &state, &info.ppid))
            continue; // ended while the table was read
        try {
            info.name = encoding::utf8_to_utf16(commandName(info.pid));
        } catch (...) {
            // A name that cannot be converted leaves the process out of the list altogether.
            continue;
        }
        info.title = titleOf(info.pid);
        info.zombie = state == 'Z' || state == 'X';
        processes.push_back(std::move(info));
    }
    return processes;
}

// Returns the first match in the order of the table, zombies included, and 0 when there is no
// child.
std::uint32_t getChildPid(std::uint32_t ppid)
{
    for (const auto& info : list())
        if (info.ppid == ppid)
            return info.pid;
    return 0;
}

bool isRunning(std::uint32_t pid)
{
    char state = 0;
    std::uint32_t ppid = 0;
    if (pid == 0 || !readStat(pid, &state, &ppid))
        return false;
    // A zombie keeps its /proc entry until its parent collects it, so the entry's existence alone
    // is not enough.
    return state != 'Z' && state != 'X';
}

bool isRunning(std::string_view name, bool sameUser, std::uint32_t pid)
{
    if (pid != 0)
        return runsAs(pid, name, sameUser);
    return findRunning(name, sameUser) != 0;
}

// The wanted name is compared with the kernel's shortened one, so a longer program name must be
// cut first, as commandNameOf() does. A failing list() still throws to the caller.
std::uint32_t findRunning(std::string_view name, bool sameUser)
{
    std::wstring wanted;
    try {
        wanted = encoding::utf8_to_utf16(name);
    } catch (...) {
        return 0;
    }
    for (const auto& info : list()) {
        if (info.zombie || info.name != wanted)
            continue;
        if (sameUser && !isSameUserPid(info.pid))
            continue;
        return info.pid;
    }
    return 0;
}

bool runsAs(std::uint32_t pid, std::string_view name, bool sameUser)
{
    if (!isRunning(pid))
        return false;
    // checked again: the process may have ended (and its id been taken) between the two reads
    return commandName(pid) == name && (!sameUser || isSameUserPid(pid)) && isRunning(pid);
}

bool KnownProcess::isRunning()
{
    const std::uint32_t known = pid_.load();
    // The remembered pid is tried first, which spares a scan of the whole table; the name is
    // checked too, since the id may since belong to another program.
    if (known != 0 && runsAs(known, name_, sameUser_))
        return true;
    const std::uint32_t found = findRunning(name_, sameUser_);
    pid_.store(found);
    return found != 0;
}

int killByPid(std::uint32_t pid)
{
    // The pid must be that of one real process: kill() takes 0 as the caller's whole process
    // group.
    return ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void killByName(std::string_view name)
{
    try {
        const std::wstring wanted = encoding::utf8_to_utf16(name);
        for (const auto& info : list())
            if (info.name == wanted && isSameUserPid(info.pid))
                killByPid(info.pid);
    } catch (...) {
    }
}

// Takes the form [[days-]hours:]minutes:seconds and pads it to four fields. "2-03:04:05" becomes
// "2:03:04:05", which is 183845 seconds; "04:05" becomes "00:00:04:05", which is 245. Text that
// does not yield four numbers gives 0.
std::int64_t elapsedSeconds(std::string etime)
{
    const auto dash = etime.find('-');
    if (dash != std::string::npos)
        etime[dash] = ':';
    std::size_t colons = 0;
    for (char c : etime)
        colons += c == ':' ? 1 : 0;
    for (; colons < 3; ++colons)
        etime = "00:" + etime;
    int days = 0, hours = 0, minutes = 0, seconds = 0;
    if (std::sscanf(etime.c_str(), "%d:%d:%d:%d", &days, &hours, &minutes, &seconds) != 4)
        return 0;
    return std::int64_t{days} * 86400 + std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60 + seconds;
}

// A result of 0 stands both for a process younger than a second and for one whose age could not be
// found.
std::int64_t operatingTime(std::uint32_t pid)
{
    if (!isRunning(pid))
        return 0;
    try {
        detector::Pipe pipe("ps -o etime= -p " + std::to_string(pid));
        std::vector<char> line(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), '\0');
        if (std::fgets(line.data(), static_cast<int>(line.size()), pipe.get()) == nullptr)
            return 0;
        std::string text(line.data());
        text = text.substr(0, text.find('\n'));
        // ps pads the column with leading blanks, which are dropped before parsing.
        const auto start = text.find_first_not_of(' ');
        return start == std::string::npos ? 0 : elapsedSeconds(text.substr(start));
    } catch (...) {
        return 0;
    }
}

std::string shellCommand(std::string_view program, std::string_view arguments)
{
    // The program path is quoted for the shell: inside double quotes only these four are special.
    std::string command = "\"";
    for (char c : program) {
        if (c == '"' || c == '\\' || c == '$' || c == '`')
            command += '\\';
        command += c;
    }
    command += "\" ";
    // The arguments go in unquoted, so the shell splits and expands them; quoting them is up to
    // the caller.
    command += arguments;
    return command;
}

bool run(std::string_view program, std::string_view arguments)
{
    try {
        const auto outcome = helper_program::runShell(shellCommand(program, arguments), RUN_LIMIT, false);
        // A status of -1 is not a wait status, so it is ruled out before the macros read it. Death
        // by a signal counts as failure, like a nonzero exit code.
        return outcome.ended && outcome.status != -1 && WIFEXITED(outcome.status) &&
               WEXITSTATUS(outcome.status) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace process

bool isSameUserPid(std::uint32_t pid)
{
    if (pid == 0)
        return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned long real = 0, effective = 0;
        if (std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) == 2)
            return effective == ::geteuid();
    }
    return false;
}
