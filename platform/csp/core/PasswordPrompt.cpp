/*
 * Runs a separate program to ask for a password and reads the answer from its standard output
 * through a pipe. askPassword prepares the environment, has the program's path checked, forks and
 * executes it, then collects output and exit status under one deadline. Failures split in two:
 * noWayToAsk when nobody could be asked, cancelled for the rest, including a failed pipe or fork.
 */
#include "platform/csp/core/PasswordPrompt.h"

#include "base/text/Encoding.h"
#include "platform/csp/core/CspError.h"
#include "platform/csp/core/PasswordWindow.h"
#include "platform/csp/core/PromptTexts.h"
#include "platform/csp/core/TrustedProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

extern char** environ;

namespace csp
{

namespace
{

constexpr std::size_t ANSWER_CAP = 4096;

[[noreturn]] void cancelled()
{
    throw CspError(SCARD_W_CANCELLED_BY_USER);
}

// The loading process's environment with the configured display settings laid over it.
std::vector<std::string> programEnvironment(const Settings& settings)
{
    // Keyed by name, so a configured setting replaces the inherited value instead of adding a
    // second entry. Inherited entries without an equals sign are dropped.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : settings.environment)
        variables[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : variables)
        result.push_back(name + "=" + value);
    return result;
}

// A variable set to nothing does not count: "DISPLAY=:0" is a display, "DISPLAY=" is not.
bool hasDisplay(const std::vector<std::string>& environment)
{
    for (const std::string& entry : environment)
        for (const std::string_view name : {"DISPLAY=", "WAYLAND_DISPLAY="})
            if (entry.rfind(name, 0) == 0 && entry.size() > name.size())
                return true;
    return false;
}

[[noreturn]] void noWayToAsk()
{
    throw CspError(NTE_SILENT_CONTEXT);
}

class Pipe
{
  public:
    Pipe()
    {
        if (::pipe2(ends_, O_CLOEXEC) != 0)
            cancelled();
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read() const { return ends_[0]; }
    int write() const { return ends_[1]; }
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }

  private:
    void closeEnd(int which)
    {
        if (ends_[which] >= 0)
            ::close(ends_[which]);
        // Marks the end as closed, so the destructor does not close the number again after it may
        // have been reused for another descriptor.
        ends_[which] = -1;
    }
    int ends_[2] = {-1, -1};
};

// Reads the child's answer until it closes its output, the cap is passed or time runs out.
bool readAnswer(int fd, std::string& answer, std::chrono::steady_clock::time_point deadline)
{
    char buffer[512];
    for (;;) {
        // Recomputed on every pass, so neither signals nor an answer arriving in small pieces
        // extend the limit. Less than a millisecond left rounds to zero and counts as expired.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        // End of file: every copy of the write end is closed, and only this makes the answer
        // complete.
        if (count == 0)
            return true;
        answer.append(buffer, static_cast<std::size_t>(count));
        qs::secureZero(buffer, sizeof buffer);
        // Checked after appending: 4096 bytes pass, 4097 fail, and the string never holds more
        // than 4096 + 512.
        if (answer.size() > ANSWER_CAP)
            return false;
    }
}

// The child's exit status; a child still running at the deadline is killed first.
int waitForExit(pid_t child, std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    // Polls every 10 ms, as waitpid has no timeout of its own. A deadline already reached skips
    // the loop and goes straight to the kill.
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            return status;
        if (done < 0 && errno != EINTR)
            return -1;
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    // Collects the killed child so that no zombie is left behind. The -1 returned next is no
    // normal exit to WIFEXITED, so the caller sees a failure.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

} // namespace

Secret askPassword(const Settings& settings, const std::string& prompt, const std::string& asker)
{
    // The user's own program, else the CSP's own window; nothing to run, or no display, leaves no way
    // to ask.
    const bool ownWindow = settings.passwordProgram.empty();
    // A configured program gets the full merged environment; the CSP's own window gets the
    // filtered one, and the display test runs on whichever applies.
    std::vector<std::string> environment = programEnvironment(settings);
    if (ownWindow)
        environment = passwordWindowEnvironment(environment);
    if (!hasDisplay(environment))
        noWayToAsk();
    const std::string configured = ownWindow ? passwordWindowProgram() : settings.passwordProgram;
    const ProgramCheck checked = checkTrustedProgram(configured);
    if (checked.path.empty()) {
        std::fprintf(stderr, "orvex-csp: the password program \"%s\" is not run: %s\n", configured.c_str(),
                     checked.refusal.c_str());
        if (ownWindow)
            noWayToAsk();
        cancelled();
    }

    // All arguments and environment pointers are built before the fork, because the child may not
    // allocate memory if other threads exist. The pointers refer into these strings, which must
    // stay unchanged until exec.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = checked.path;
    std::string argument = prompt;
    std::string askerArgument = encoding::utf8_or_cp1251_to_utf8(asker);
    // For a configured program, or an empty asker, the third slot is null and already ends the
    // list, leaving the prompt as the only argument.
    char* argv[] = {program.data(), argument.data(), ownWindow && !asker.empty() ? askerArgument.data() : nullptr,
                    nullptr};

    Pipe output;
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child < 0) {
        if (devNull >= 0)
            ::close(devNull);
        cancelled();
    }
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(output.write(), 1) < 0)
            ::_exit(127);
        ::close_range(3, ~0u, 0);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    if (devNull >= 0)
        ::close(devNull);
    // The parent's own copy of the write end must go, or readAnswer would never see end of file
    // and would run into the deadline.
    output.closeWrite();

    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(settings.passwordTimeoutSeconds);
    const bool complete = readAnswer(output.read(), answer, deadline);
    // After an incomplete answer the child gets no more time and is killed at once; otherwise it
    // has the rest of the same deadline to exit.
    const int status = waitForExit(child, complete ? deadline : std::chrono::steady_clock::now());
    Secret secret(std::move(answer));
    if (ownWindow && complete && WIFEXITED(status) && WEXITSTATUS(status) == PASSWORD_WINDOW_NO_DISPLAY)
        noWayToAsk();
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        cancelled();
    std::string text = secret.text();
    // Removes every trailing line-end character, so "abc\r\n" gives "abc"; spaces are kept.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    Secret trimmed(std::move(text));
    return trimmed;
}

std::string passwordPrompt(const std::string& fullyQualifiedName, bool newContainer)
{
    const PromptTexts& texts = promptTextsOfEnvironment();
    return std::string(newContainer ? texts.newContainerPassword : texts.containerPassword) +
           encoding::utf8_or_cp1251_to_utf8(fullyQualifiedName);
}

} // namespace csp
