#include "vaviravozor/crash/CrashHandler.h"

#include "base/text/Encoding.h"
#include "vaviravozor/crash/SafeWriter.h"

#include <fcntl.h>
#include <limits.h>
#include <setjmp.h>
#include <unwind.h>
#include <ucontext.h>
#include <sys/syscall.h>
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
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGILL, SIGFPE};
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
// Set while the handler walks the stack: a fault then ends the walk (see walkStack), not the process.
volatile sig_atomic_t m_walking = 0;
sigjmp_buf m_walkEnd;
int m_frameCount = 0;
std::uintptr_t m_pageSize = 4096;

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

// Hands every line of /proc/self/maps to take; false (errno set) when the mappings cannot be read.
bool readMappings(void (*take)(const char* line, void* state), void* state)
{
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return false;
    std::size_t lineLength = 0;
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
            take(mapsLine, state);
            lineLength = 0;
        }
    }
    ::close(maps);
    return true;
}

struct ModuleSearch {
    int frameCount;
    int* moduleCount;
    std::uintptr_t base;
};

// Finds the module of every frame; false (errno set) when the process's mappings cannot be read.
bool findModules(int frameCount, int* moduleCount)
{
    for (int i = 0; i < frameCount; ++i)
        frameModule[i] = -1;
    mappedPath[0] = '\0';
    ModuleSearch search{frameCount, moduleCount, 0};
    return readMappings(
        [](const char* line, void* state) {
            auto* found = static_cast<ModuleSearch*>(state);
            takeMapping(line, found->frameCount, found->moduleCount, &found->base);
        },
        &search);
}

struct CodeSearch {
    std::uintptr_t address;
    bool executable;
};

// Whether the address lies in a mapping the process may execute.
bool isCode(std::uintptr_t address)
{
    CodeSearch search{address, false};
    readMappings(
        [](const char* line, void* state) {
            auto* code = static_cast<CodeSearch*>(state);
            const char* at = line;
            const std::uintptr_t start = parseHex(&at);
            if (*at++ != '-')
                return;
            const std::uintptr_t end = parseHex(&at);
            if (*at == ' ' && code->address >= start && code->address < end)
                code->executable = at[3] == 'x';
        },
        &search);
    return search.executable;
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

_Unwind_Reason_Code takeFrame(_Unwind_Context* unwind, void*)
{
    if (m_frameCount == MAX_FRAMES)
        return _URC_END_OF_STACK;
    stackTraces[m_frameCount++] = reinterpret_cast<void*>(_Unwind_GetIP(unwind));
    return _URC_NO_REASON;
}

// The return addresses of the stack, innermost first. The unwinder reads what the stack and the code
// say, and a crash may have left either bad (a jump to no code, an overwritten frame): a fault while it
// reads ends the walk with the frames found so far instead of ending the process without a log.
int walkStack()
{
    m_frameCount = 0;
    // The jump back restores the signal mask of this moment.
    if (sigsetjmp(m_walkEnd, 1) == 0) {
        sigset_t faults;
        sigset_t previous;
        sigemptyset(&faults);
        for (const int signal : FAULT_SIGNALS)
            sigaddset(&faults, signal);
        m_walking = 1;
        ::sigprocmask(SIG_UNBLOCK, &faults, &previous);
        _Unwind_Backtrace(takeFrame, nullptr);
        m_walking = 0;
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    m_walking = 0;
    return m_frameCount;
}

// A call through a pointer to no code (a handle kept after its object went) faults before the callee
// made a frame: its caller's return address is on top of the stack (x86-64) or in the link register
// (AArch64). The interrupted context is made to look returned to the caller while the stack is walked,
// so that the walk goes on from there; restore puts it back before the fault recurs.
class ReturnedToCaller
{
  public:
    ReturnedToCaller(void* context, std::uintptr_t fault) : context_(static_cast<ucontext_t*>(context))
    {
        if (context_ == nullptr || isCode(fault))
            return;
#if defined(__x86_64__)
        greg_t* registers = context_->uc_mcontext.gregs;
        const auto top = static_cast<std::uintptr_t>(registers[REG_RSP]);
        if (!isReadable(top))
            return;
        savedPc_ = static_cast<std::uintptr_t>(registers[REG_RIP]);
        savedSp_ = top;
        caller_ = *reinterpret_cast<const std::uintptr_t*>(top);
        registers[REG_RIP] = static_cast<greg_t>(caller_);
        registers[REG_RSP] = static_cast<greg_t>(top + sizeof(std::uintptr_t));
#elif defined(__aarch64__)
        savedPc_ = context_->uc_mcontext.pc;
        savedSp_ = context_->uc_mcontext.sp;
        caller_ = context_->uc_mcontext.regs[30];
        context_->uc_mcontext.pc = caller_;
#endif
    }
    ~ReturnedToCaller()
    {
        if (caller_ == 0)
            return;
#if defined(__x86_64__)
        context_->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(savedPc_);
        context_->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(savedSp_);
#elif defined(__aarch64__)
        context_->uc_mcontext.pc = savedPc_;
        context_->uc_mcontext.sp = savedSp_;
#endif
    }
    ReturnedToCaller(const ReturnedToCaller&) = delete;
    ReturnedToCaller& operator=(const ReturnedToCaller&) = delete;

    // The caller's return address, 0 when the context was left as it was.
    std::uintptr_t caller() const { return caller_; }

  private:
    // A word the process may read, asked of the kernel rather than read (a read could fault).
    static bool isReadable(std::uintptr_t address)
    {
        unsigned char vector = 0;
        const std::uintptr_t page = address & ~(m_pageSize - 1);
        return ::syscall(SYS_mincore, page, 1, &vector) == 0;
    }

    ucontext_t* context_;
    std::uintptr_t savedPc_ = 0;
    std::uintptr_t savedSp_ = 0;
    std::uintptr_t caller_ = 0;
};

void writeFrame(int fd, FixedText& line, std::uintptr_t address, std::uintptr_t lookup, int frame)
{
    line.clear();
    // "@ <address> <address to look up> <load address of its module> <module>"
    line.add("@ ");
    line.addHex(address);
    line.add(" ");
    line.addHex(lookup);
    line.add(" ");
    line.addHex(frame >= 0 && frameModule[frame] >= 0 ? frameBase[frame] : 0);
    line.add(" ");
    line.add(frame >= 0 && frameModule[frame] >= 0 ? modules[frameModule[frame]] : "?");
    line.add("\n");
    writeAll(fd, line.text(), line.size());
}

void writeFrames(int fd, void* context)
{
    FixedText line;
    const std::uintptr_t fault = faultAddress(context);
    int frameCount = 0;
    std::uintptr_t resume = fault;
    {
        const ReturnedToCaller returned(context, fault);
        if (returned.caller() != 0)
            resume = returned.caller();
        frameCount = walkStack();
    }
    int moduleCount = 0;
    if (!findModules(frameCount, &moduleCount)) {
        line.add("Failed to get program name, error code = ");
        line.addDecimal(errno);
        line.add("\n");
        writeAll(fd, line.text(), line.size());
        return;
    }
    // The frames of the handler itself come before the interrupted instruction (or, after a call to no
    // code, before the caller: the address called is written first then).
    int first = 0;
    for (int i = 0; i < frameCount; ++i)
        if (resume != 0 && reinterpret_cast<std::uintptr_t>(stackTraces[i]) == resume)
            first = i;
    if (resume != fault)
        writeFrame(fd, line, fault, fault, -1);
    for (int i = first; i < frameCount; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(stackTraces[i]);
        // A return address points after its call: the call itself is one byte before.
        writeFrame(fd, line, address, address == fault ? address : address - 1, i);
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

void printStackTrace(int signal, const siginfo_t* info, const char* path, void* context)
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
    if (m_walking != 0 && (signal == SIGSEGV || signal == SIGILL || signal == SIGFPE)) {
        // a fault while the stack was walked: the walk ends, the log goes on
        m_walking = 0;
        siglongjmp(m_walkEnd, 1);
    }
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
    // The first walk sets the unwinder up: never inside the handler.
    walkStack();
    m_pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));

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
        struct sigaction previous {
        };
        ::sigaction(HANDLED_SIGNALS[i], &action, &previous);
        // Installed again: what was there before the first installation stays the previous action (this
        // handler as its own previous action would take a fault back to itself without end).
        if ((previous.sa_flags & SA_SIGINFO) == 0 || previous.sa_sigaction != handleSignal)
            oldSigActions[i] = previous;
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

std::function<void()> alertNotice(const std::string& logFile, const std::string& title, const std::string& text,
                                  std::shared_ptr<const DetachedStart> alert)
{
    return [notice = errorLogNotice(logFile, title, text), alert = std::move(alert)] {
        notice();
        if (alert)
            alert->start();
    };
}

} // namespace crash
