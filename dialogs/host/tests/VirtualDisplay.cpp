/*
 * Sets up a private X display for a test and offers helpers that drive it through command-line
 * tools. The constructor works in a fixed order: folder and home, authority file, server, then the
 * environment variables, and last the window manager, which needs them to find the display. The
 * free functions take no display object: they start xdotool, xprop and xmodmap through the shell,
 * which inherit DISPLAY and XAUTHORITY from this process, so they act on whichever display those
 * name at the time.
 */
#include "dialogs/host/tests/VirtualDisplay.h"

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// Returns the child's process id, or -1 if the fork failed. A program that cannot be executed
// still yields a valid id; its child just exits with 127, so callers have to notice that by other
// means.
pid_t spawn(std::vector<std::string> arguments, int keptFd = -1)
{
    // The pointers refer to the strings of the by-value parameter, which live until the function
    // ends; execvp needs the closing null pointer.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Taken before the fork: if the parent dies before the child's prctl call, no death signal
    // would come, but getppid then differs from this value and the child exits.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // a test process that dies without ending its display (a crash, a kill) takes it along: a server
        // left behind would hold the test's output open and keep its runner waiting
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(126);
        if (keptFd < 0)
            ::close(STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t& pid)
{
    // Besides skipping a process already ended, this guards the signal: kill with -1 would reach
    // every process the user may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Marks the process as reaped, so a second call does nothing and cannot hit a reused id.
    pid = -1;
}

// 32 hexadecimal digits make 128 bits, the size of an MIT-MAGIC-COOKIE-1 key, the protocol that
// xauth's "." stands for.
std::string randomCookie()
{
    std::random_device random;
    std::string cookie;
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        cookie += DIGITS[random() % 16];
    return cookie;
}

// Gives back what the command wrote to standard output. The exit status is not looked at, so a
// failed command shows only in its output, often an empty string; the exception means that the
// pipe could not be opened.
std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        output += buffer.data();
    ::pclose(pipe);
    return output;
}

} // namespace

VirtualDisplay::VirtualDisplay(const std::string& screen)
{
    // A writable array, since mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/orvex-display-XXXXXX";
    if (!::mkdtemp(folder))
        throw std::runtime_error("no temporary folder");
    folder_ = folder;
    home_ = folder_ + "/home";
    ::mkdir(home_.c_str(), 0700);
    // An unset variable is saved as nullopt and an empty one as an empty string, so the destructor
    // can tell whether to unset or to set it again.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const char* value = std::getenv(name);
        savedVariables_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("HOME", home_.c_str(), 1);
    authority_ = folder_ + "/authority";
    const std::string cookie = randomCookie();
    // The server reads every cookie of its file whatever display it names; the client entry follows once
    // the number is known.
    run("xauth -q -f " + authority_ + " add :0 . " + cookie + " 2>&1");

    int report[2];
    if (::pipe(report) != 0)
        throw std::runtime_error("no pipe");
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(report[1]), "-auth", authority_, "-nolisten", "tcp",
                     "-screen", "0", screen},
                    report[1]);
    ::close(report[1]);
    // The server writes its number and a newline: "99\n" becomes display ":99". If it exits first,
    // read meets the end of the pipe and number stays empty; that works only because this process
    // has closed its own writing end.
    std::string number;
    char c = 0;
    while (::read(report[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(report[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
    run("xauth -q -f " + authority_ + " add " + display_ + " . " + cookie + " 2>&1");
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("XAUTHORITY", authority_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // Started after DISPLAY and XAUTHORITY are set, because it inherits them. The wait below
    // sleeps 10 ms between at most 500 attempts, about 5 s plus the time xprop takes.
    windowManager_ = spawn({"openbox", "--sm-disable"});
    // The window manager is up once the root window names its check window.
    for (int i = 0; i < 500 && run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") ==
                                   std::string::npos;
         ++i)
        ::usleep(10000);
}

VirtualDisplay::~VirtualDisplay()
{
    // The window manager goes first, being a client of the server; both have ended before the
    // folder with the authority file is removed.
    stop(windowManager_);
    stop(server_);
    for (const auto& [name, value] : savedVariables_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // With an error code remove_all reports failures there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void VirtualDisplay::kill()
{
    if (server_ > 0)
        ::kill(server_, SIGKILL);
    int status = 0;
    ::waitpid(server_, &status, 0);
    // Lets the destructor skip the server; the window manager is still left for it to stop.
    server_ = -1;
}

void bindSpareKeys(const std::vector<std::string>& keysyms)
{
    // Spare keys are listed as "keycode N =" with nothing after; the lowest keycode is left alone. A list
    // whose first keysym has a key already keeps it.
    const std::string map = run("xmodmap -pke 2>/dev/null");
    // The separators around the name keep "a" from matching inside "aacute"; the newline covers
    // the last symbol of a line.
    const auto hasKey = [&](const std::string& keysym) {
        return map.find(" " + keysym + " ") != std::string::npos || map.find(" " + keysym + "\n") != std::string::npos;
    };
    std::vector<std::string> unbound;
    for (const std::string& list : keysyms)
        if (!hasKey(list.substr(0, list.find(' '))))
            unbound.push_back(list);
    std::istringstream table(map);
    std::string command = "xmodmap";
    auto symbols = unbound.begin();
    // Hands each spare key to the next waiting list. "keycode 97 =" is taken, as reading a further
    // word fails; "keycode 38 = a A" is passed over.
    for (std::string line; symbols != unbound.end() && std::getline(table, line);) {
        std::istringstream fields(line);
        std::string word;
        std::string equals;
        std::string rest;
        int keycode = 0;
        if (fields >> word >> keycode >> equals && word == "keycode" && equals == "=" && !(fields >> rest) &&
            keycode > 8)
            command += " -e 'keycode " + std::to_string(keycode) + " = " + *symbols++ + "'";
    }
    // Lists left over mean too few spare keys, and the throw comes before xmodmap runs, so the map
    // stays as it was. With nothing to bind, xmodmap is not started at all.
    if (symbols != unbound.end() || (!unbound.empty() && std::system(command.c_str()) != 0))
        throw std::runtime_error("cannot give the typed characters keys of their own");
}

std::string xdotool(const std::string& arguments)
{
    return run("xdotool " + arguments + " 2>/dev/null");
}

bool takesInput(const std::string& window)
{
    return run("xprop -id " + window + " _ORVEX_INPUT_READY 2>/dev/null").find("= 1") != std::string::npos;
}

// Not the opposite of takesInput: for a window that is gone or lacks the property, both return
// false.
bool holdsInputBack(const std::string& window)
{
    return run("xprop -id " + window + " _ORVEX_INPUT_READY 2>/dev/null").find("= 0") != std::string::npos;
}

bool waitUntilTakesInput(const std::string& window)
{
    // The steady clock keeps the limit unaffected by changes of the system time. A window that is
    // ready already returns at the first check, without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (takesInput(window))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
