#include "vaviravozor/crash/CrashHandler.h"
#include "base/fs/tests/TestSupport.h"
#include "base/system/SignalStack.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Ways to crash, kept out of line so that they stand in the stack by name.
extern "C" {
__attribute__((noinline)) void crashByNullPointer(volatile int* pointer)
{
    *pointer = 1;
}
__attribute__((noinline)) int crashByDivision(int divisor)
{
    volatile int by = divisor;
    return 1000 / by;
}
// A call through a pointer to no code: the stack's innermost frame has no code to unwind by.
__attribute__((noinline)) void crashByCallThrough(void (*volatile function)())
{
    function();
    std::atomic_signal_fence(std::memory_order_seq_cst); // keeps the call from becoming a jump
}
__attribute__((noinline)) int crashByRecursion(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == -1)
        return 0;
    return crashByRecursion(depth + 1) + frame[0];
}
}

namespace
{

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WHERE_THE_SANITIZER_TAKES_FAULTS()                                                              \
    GTEST_SKIP() << "AddressSanitizer takes the fault signals itself in this build"
#else
#define SKIP_WHERE_THE_SANITIZER_TAKES_FAULTS() (void)0
#endif

// "YYYY-MM-DD_HHMMSS_" followed by base.
bool isNamedByTime(const std::string& name, const std::string& base)
{
    const std::string shape = "dddd-dd-dd_dddddd_";
    if (name.size() != shape.size() + base.size() || name.compare(shape.size(), base.size(), base) != 0)
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != shape[i])
            return false;
    return true;
}

class CrashHandler : public ::testing::Test
{
  protected:
    // Runs body in a child that installed the handler for folder/crash_vaviravozor.log; the
    // child's wait status.
    int crashChild(const std::function<void()>& body)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            crash::setCrashHandler(folder / "crash_vaviravozor.log",
                                   crash::errorLogNotice(folder / "error.log", "ORVEXSigner", "crashed"));
            body();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    }

    std::vector<std::string> crashLogs() const
    {
        std::vector<std::string> logs;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename().string().find("crash") != std::string::npos)
                logs.push_back(entry.path().filename());
        return logs;
    }

    std::string read(const std::string& name) const
    {
        const auto bytes = testsupport::readBytes(folder / name);
        return std::string(bytes.begin(), bytes.end());
    }

    testsupport::TempFolder folder;
};

TEST_F(CrashHandler, FaultsLeaveANamedLogWithTheSymbolisedStack)
{
    SKIP_WHERE_THE_SANITIZER_TAKES_FAULTS();
    const struct {
        const char* what;
        std::function<void()> crash;
        int signal;
        const char* firstLine;
        const char* function; // expected in the symbolised stack, or null
    } cases[] = {
        {"null pointer", [] { crashByNullPointer(nullptr); }, SIGSEGV, "Error: SIGSEGV",
         "crashByNullPointer"},
        {"division by zero", [] { crashByDivision(0); }, SIGFPE, "Error: FPE_INTDIV", "crashByDivision"},
        {"abort", [] { std::abort(); }, SIGABRT, "Error: SIGABRT", nullptr},
        {"stack overflow",
         [] {
             const rlimit small{1 << 20, 1 << 20};
             ::setrlimit(RLIMIT_STACK, &small);
             crashByRecursion(0);
         },
         SIGSEGV, "Error: SIGSEGV", "crashByRecursion"},
        // signal stacks are per thread: a thread the system starts brings its own
        {"stack overflow on another thread",
         [] {
             const rlimit small{1 << 20, 1 << 20};
             ::setrlimit(RLIMIT_STACK, &small);
             std::thread(withSignalStack([] { crashByRecursion(0); })).join();
         },
         SIGSEGV, "Error: SIGSEGV", "crashByRecursion"},
        {"SIGSEGV sent by kill", [] { ::kill(::getpid(), SIGSEGV); }, SIGSEGV, "Error: SIGSEGV", nullptr},
        // what a handle kept after its object went leads to: the stack walk itself must not fault there
        {"call through a null function pointer", [] { crashByCallThrough(nullptr); }, SIGSEGV, "Error: SIGSEGV",
         "crashByCallThrough"},
        {"call into memory that was unmapped",
         [] {
             void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             ::munmap(page, 4096);
             crashByCallThrough(reinterpret_cast<void (*)()>(page));
         },
         SIGSEGV, "Error: SIGSEGV", "crashByCallThrough"},
        {"call into data that is not code",
         [] {
             static const std::uint64_t data[4] = {};
             crashByCallThrough(reinterpret_cast<void (*)()>(const_cast<std::uint64_t*>(data)));
         },
         SIGSEGV, "Error: SIGSEGV", "crashByCallThrough"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : crashLogs())
            fs::remove(folder / name);
        fs::remove(folder / "error.log");

        const int status = crashChild(c.crash);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the process ends with the signal, as without the handler";
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const auto logs = crashLogs();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(isNamedByTime(logs[0], "crash_vaviravozor.log")) << logs[0];
        const std::string raw = read(logs[0]);
        EXPECT_EQ(raw.substr(0, raw.find('\n')), c.firstLine);
        EXPECT_NE(raw.find("\n@ 0x"), std::string::npos) << raw;

        crash::symbolisePendingLogs(folder.path());
        const std::string symbolised = read(logs[0]);
        EXPECT_EQ(symbolised.substr(0, symbolised.find('\n')), c.firstLine);
        EXPECT_EQ(symbolised.find("\n@ "), std::string::npos) << symbolised;
        EXPECT_NE(symbolised.find("(in vaviravozor_crash_test) ("), std::string::npos) << symbolised;
        if (c.function != nullptr) {
            EXPECT_NE(symbolised.find(std::string(c.function) + " (in "), std::string::npos) << symbolised;
        }
        EXPECT_NE(symbolised.find("CrashHandlerTest.cpp:"), std::string::npos) << symbolised;
        // the notice of the callback
        EXPECT_NE(read("error.log").find(" [alert] ORVEXSigner: crashed\n"), std::string::npos);
    }
}

TEST_F(CrashHandler, AStopSignalGoesToThePreviousActionWithoutALog)
{
    // the default action: the process ends at once
    const auto started = std::chrono::steady_clock::now();
    int status = crashChild([] {
        ::raise(SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(10));
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // a handler of the program itself (as the server's) is called
    const pid_t child = ::fork();
    if (child == 0) {
        struct sigaction own {
        };
        own.sa_handler = [](int) { ::_exit(42); };
        ::sigaction(SIGINT, &own, nullptr);
        crash::setCrashHandler(folder / "crash_host.log", [] { ::_exit(43); });
        ::raise(SIGINT);
        ::_exit(0);
    }
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
    EXPECT_TRUE(crashLogs().empty());
}

TEST_F(CrashHandler, EmptyPathWritesIntoTheWorkingFolder)
{
    SKIP_WHERE_THE_SANITIZER_TAKES_FAULTS();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.path().c_str()) != 0)
            ::_exit(1);
        crash::setCrashHandler("", {});
        crashByNullPointer(nullptr);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto logs = crashLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(isNamedByTime(logs[0], "crash.log")) << logs[0];
}

TEST_F(CrashHandler, AnUnwritableFolderStillRunsTheCallback)
{
    SKIP_WHERE_THE_SANITIZER_TAKES_FAULTS();
    const int status = crashChild([this] {
        crash::setCrashHandler(folder / "missing/crash_host.log", [] { ::_exit(44); });
        crashByNullPointer(nullptr);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 44);
}

// The alert program starts after the log was written, from inside the handler: with exactly the
// arguments and environment made beforehand, in a session of its own, with only the standard
// descriptors (a server's listening socket must not stay open in it), and it outlives the crashed
// process. The log line stays whether or not a display shows the alert.
TEST_F(CrashHandler, TheAlertProgramStartsDetachedAfterTheLog)
{
    SKIP_WHERE_THE_SANITIZER_TAKES_FAULTS();
    const std::string program = folder / "alert";
    const std::string record = folder / "alert.txt";
    {
        std::ofstream script(program);
        script << "#!/bin/sh\n"
               << "{ echo \"args: $*\"; env | grep -v '^PWD=\\|^SHLVL=\\|^_=' | sort;"
               << "  ls -l /proc/$$/fd;"
               << "  echo \"session leader: $(ps -o sid= -p $$ | tr -d ' ')=$$\";"
               << "  head -n 1 '" << folder.path() << "'/*_crash_vaviravozor.log; } > '" << record << ".part'\n"
               << "mv '" << record << ".part' '" << record << "'\n"
               << "exit 3\n"; // as without a display
    }
    fs::permissions(program, fs::perms::owner_all);
    const int status = crashChild([&] {
        // a descriptor of the crashed process (a server's listening socket, say), not for the alert
        ::open((folder / "held").c_str(), O_RDONLY | O_CREAT, 0600);
        crash::setCrashHandler(folder / "crash_vaviravozor.log",
                               crash::alertNotice(folder / "error.log", "ORVEXSigner", "crashed",
                                                  std::make_shared<const crash::DetachedStart>(
                                                      program, std::vector<std::string>{"--alert", "ORVEXSigner", "crashed"},
                                                      std::vector<std::string>{"DISPLAY=:77", "LANG=ru_RU.UTF-8"})));
        crashByCallThrough(nullptr);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    // the program ends by itself: wait for its record
    for (int i = 0; i < 1000 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(record));
    const std::string text = read("alert.txt");
    EXPECT_NE(text.find("args: --alert ORVEXSigner crashed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nDISPLAY=:77\nLANG=ru_RU.UTF-8\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("held"), std::string::npos) << text;
    const auto leader = text.find("session leader: ");
    ASSERT_NE(leader, std::string::npos);
    const std::string ids = text.substr(leader + 16, text.find('\n', leader) - leader - 16);
    EXPECT_EQ(ids.substr(0, ids.find('=')), ids.substr(ids.find('=') + 1)) << ids;
    EXPECT_NE(text.find("\nError: SIGSEGV\n"), std::string::npos) << "the log comes first: " << text;
    EXPECT_NE(read("error.log").find(" [alert] ORVEXSigner: crashed\n"), std::string::npos);
}

} // namespace
