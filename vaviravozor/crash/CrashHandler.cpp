#include "vaviravozor/crash/CrashHandler.h"

#include "base/text/Encoding.h"
#include "vaviravozor/crash/SafeWriter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace crash
{
namespace
{

constexpr int HANDLED_SIGNALS[] = {SIGSEGV, SIGFPE, SIGINT, SIGILL, SIGTERM, SIGABRT};
constexpr int SIGNAL_COUNT = sizeof HANDLED_SIGNALS / sizeof HANDLED_SIGNALS[0];
constexpr int MAX_FRAMES = 64;
constexpr int MAX_MODULES = 24;

// Process-wide state of the handler, set up before any signal can arrive and only read inside it.
char m_crashLogFolder[PATH_MAX] = {};
char m_crashLogBase[NAME_MAX + 1] = {};
std::function<void()> m_crashHandler;
long m_utcOffset = 0;
alignas(16) char altStackMem[0x20000];
struct sigaction oldSigActions[SIGNAL_COUNT];
std::atomic<bool> m_writing{false};

// What the handler itself needs while it writes (kept off the possibly overflowed stack).
void* stackTraces[MAX_FRAMES];
int frameModule[MAX_FRAMES];
std::uintptr_t frameBase[MAX_FRAMES];
char modules[MAX_MODULES][PATH_MAX];
char mappedPath[PATH_MAX];
char mapsLine[PATH_MAX + 256];
char mapsChunk[4096];

int indexOf(int signal)
{
    for (int i = 0; i < SIGNAL_COUNT; ++i)
        if (HANDLED_SIGNALS[i] == signal)
            return i;
    return -1;
}

std::uintptr_t parseHex(const char** at)
{
    std::uintptr_t value = 0;
    for (;; ++*at) {
        const char c = **at;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<std::uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
        else
            return value;
    }
}

void skipField(const char** at)
{
    while (**at != ' ' && **at != '\0')
        ++*at;
    while (**at == ' ')
        ++*at;
}

int moduleIndex(const char* path, int* moduleCount)
{
    for (int i = 0; i < *moduleCount; ++i)
        if (std::strcmp(modules[i], path) == 0)
            return i;
    if (*moduleCount == MAX_MODULES)
        return -1;
    std::strncpy(modules[*moduleCount], path, PATH_MAX - 1);
    return (*moduleCount)++;
}

// One line of /proc/self/maps: "start-end perms offset dev inode path". A file's load address is
// the start of its first mapping less that mapping's file offset.
void takeMapping(const char* line, int frameCount, int* moduleCount, std::uintptr_t* base)
{
    const char* at = line;
    const std::uintptr_t start = parseHex(&at);
    if (*at++ != '-')
        return;
    const std::uintptr_t end = parseHex(&at);
    skipField(&at);
    skipField(&at);
    const std::uintptr_t offset = parseHex(&at);
    skipField(&at);
    skipField(&at);
    skipField(&at);
    if (*at != '/')
        return;
    if (std::strcmp(at, mappedPath) != 0) {
        std::strncpy(mappedPath, at, PATH_MAX - 1);
        *base = start - offset;
    }
    for (int i = 0; i < frameCount; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(stackTraces[i]);
        if (frameModule[i] < 0 && address >= start && address < end) {
            frameModule[i] = moduleIndex(at, moduleCount);
            frameBase[i] = *base;
        }
    }
}

// Finds the module of every frame; false (errno set) when the process's mappings cannot be read.
bool findModules(int frameCount, int* moduleCount)
{
    for (int i = 0; i < frameCount; ++i)
        frameModule[i] = -1;
    mappedPath[0] = '\0';
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return false;
    std::size_t lineLength = 0;
    std::uintptr_t base = 0;
    for (;;) {
        const ssize_t got = ::read(maps, mapsChunk, sizeof mapsChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (mapsChunk[i] != '\n') {
                if (lineLength < sizeof mapsLine - 1)
                    mapsLine[lineLength++] = mapsChunk[i];
                continue;
            }
            mapsLine[lineLength] = '\0';
            takeMapping(mapsLine, frameCount, moduleCount, &base);
            lineLength = 0;
        }
    }
    ::close(maps);
    return true;
}

std::uintptr_t faultAddress(const void* context)
{
#if defined(__x86_64__)
    if (context != nullptr)
        return static_cast<std::uintptr_t>(
            static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (context != nullptr)
        return static_cast<std::uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.pc);
#endif
    return 0;
}

void writeFrames(int fd, const void* context)
{
    FixedText line;
    const int frameCount = ::backtrace(stackTraces, MAX_FRAMES);
    int moduleCount = 0;
    if (!findModules(frameCount, &moduleCount)) {
        line.add("Failed to get program name, error code = ");
        line.addDecimal(errno);
        line.add("\n");
        writeAll(fd, line.text(), line.size());
        return;
    }
    // The frames of the handler itself come before the interrupted instruction.
    const std::uintptr_t fault = faultAddress(context);
    int first = 0;
    for (int i = 0; i < frameCount; ++i)
        if (fault != 0 && reinterpret_cast<std::uintptr_t>(stackTraces[i]) == fault)
            first = i;
    for (int i = first; i < frameCount; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(stackTraces[i]);
        // A return address points after its call: the call itself is one byte before.
        const std::uintptr_t lookup = address == fault ? address : address - 1;
        line.clear();
        // "@ <address> <address to look up> <load address of its module> <module>"
        line.add("@ ");
        line.addHex(address);
        line.add(" ");
        line.addHex(lookup);
        line.add(" ");
        line.addHex(frameModule[i] >= 0 ? frameBase[i] : 0);
        line.add(" ");
        line.add(frameModule[i] >= 0 ? modules[frameModule[i]] : "?");
        line.add("\n");
        if (!writeAll(fd, line.text(), line.size()))
            return;
    }
}

// What would have happened without this handler.
void passOn(int index, int signal, siginfo_t* info, void* context)
{
    const struct sigaction& previous = oldSigActions[index];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler == SIG_DFL) {
        // Blocked while this handler runs: delivered with its default action when it returns.
        ::sigaction(signal, &previous, nullptr);
        ::raise(signal);
    } else if (previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    }
}

} // namespace

const char* describeSignal(int signal, int code)
{
    // The code's own name, whatever number this system gives it.
    struct CodeName {
        int code;
        const char* name;
    };
    static const CodeName ILL_CODES[] = {{ILL_ILLOPC, "ILL_ILLOPC"}, {ILL_ILLTRP, "ILL_ILLTRP"},
                                         {ILL_PRVOPC, "ILL_PRVOPC"}, {ILL_ILLOPN, "ILL_ILLOPN"},
                                         {ILL_ILLADR, "ILL_ILLADR"}, {ILL_PRVREG, "ILL_PRVREG"},
                                         {ILL_COPROC, "ILL_COPROC"}, {ILL_BADSTK, "ILL_BADSTK"}};
    static const CodeName FPE_CODES[] = {{FPE_FLTDIV, "FPE_FLTDIV"}, {FPE_FLTOVF, "FPE_FLTOVF"},
                                         {FPE_FLTUND, "FPE_FLTUND"}, {FPE_FLTRES, "FPE_FLTRES"},
                                         {FPE_FLTINV, "FPE_FLTINV"}, {FPE_FLTSUB, "FPE_FLTSUB"},
                                         {FPE_INTDIV, "FPE_INTDIV"}, {FPE_INTOVF, "FPE_INTOVF"}};
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGABRT:
        return "SIGABRT";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGTERM:
        return "SIGTERM";
    case SIGILL:
        for (const CodeName& known : ILL_CODES)
            if (known.code == code)
                return known.name;
        return "SIGILL Illegal instruction";
    case SIGFPE:
        for (const CodeName& known : FPE_CODES)
            if (known.code == code)
                return known.name;
        return "SIGFPE Arithmetic exception";
    default:
        return "Unrecognized Exception";
    }
}

void printStackTrace(int signal, const siginfo_t* info, const char* path, const void* context)
{
    if (info == nullptr)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    FixedText line;
    line.add("Error: ");
    line.add(describeSignal(signal, info->si_code));
    line.add("\n");
    if (writeAll(fd, line.text(), line.size()))
        writeFrames(fd, context);
    ::close(fd);
}

void handleSignal(int signal, siginfo_t* info, void* context)
{
    const int saved = errno;
    const int index = indexOf(signal);
    if (index < 0)
        return;
    if (signal == SIGINT || signal == SIGTERM) {
        passOn(index, signal, info, context);
        errno = saved;
        return;
    }
    if (!m_writing.exchange(true)) {
        FixedText path;
        path.add(m_crashLogFolder);
        addTimePrefix(&path, ::time(nullptr), m_utcOffset);
        path.add(m_crashLogBase);
        printStackTrace(signal, info, path.text(), context);
        if (m_crashHandler)
            m_crashHandler();
    }
    for (int i = 0; i < SIGNAL_COUNT; ++i)
        ::sigaction(HANDLED_SIGNALS[i], &oldSigActions[i], nullptr);
    // A fault recurs at the faulting instruction and ends the process with the previous action; a
    // signal that was sent (abort, kill) is passed on.
    if (info == nullptr || info->si_code <= 0)
        passOn(index, signal, info, context);
    errno = saved;
}

void setCrashHandler(const std::string& logPath, std::function<void()> callback)
{
    std::string path = encoding::utf8_to_sys(logPath);
    if (path.empty())
        path = "crash.log";
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::strncpy(m_crashLogFolder, folder.c_str(), sizeof m_crashLogFolder - 1);
    std::strncpy(m_crashLogBase, base.c_str(), sizeof m_crashLogBase - 1);
    m_crashHandler = std::move(callback);

    // The local time's offset is taken now: converting a time inside the handler may take locks.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    m_utcOffset = local.tm_gmtoff;
    // The first backtrace loads the unwinder: never inside the handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    symbolisePendingLogs(folder.empty() ? "." : folder.substr(0, folder.size() - 1));

    stack_t stack{};
    stack.ss_sp = altStackMem;
    stack.ss_size = sizeof altStackMem;
    stack.ss_flags = 0;
    ::sigaltstack(&stack, nullptr);
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        struct sigaction action {
        };
        action.sa_sigaction = handleSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction(HANDLED_SIGNALS[i], &action, &oldSigActions[i]);
    }
    m_writing = false;
}

std::function<void()> errorLogNotice(const std::string& logFile, const std::string& title,
                                     const std::string& text)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return [logFile, title = encoding::cp1251_to_utf8(title), text = encoding::cp1251_to_utf8(text),
            offset = local.tm_gmtoff] {
        FixedText line;
        addLogTime(&line, ::time(nullptr), offset);
        line.add(" [alert] ");
        line.add(title.c_str());
        line.add(": ");
        line.add(text.c_str());
        line.add("\n");
        const int fd = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        writeAll(fd, line.text(), line.size());
        ::close(fd);
    };
}

} // namespace crash
