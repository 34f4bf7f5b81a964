#pragma once

// Helpers shared by the tests of the file, archive and system services.

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport
{

using Bytes = std::vector<std::uint8_t>;

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempFolder
{
  public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvex-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's bytes as text; "" when it cannot be read.
inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The permission bits of what path names; 0 when it cannot be looked at.
inline mode_t modeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

inline Bytes toBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A thread of a test, joined when it leaves its scope (an ASSERT that returns early included). An
// exception that leaves its body fails the test with its text instead of ending the whole program.
class TestThread
{
  public:
    template <typename Body>
    explicit TestThread(Body body)
        : thread_([body = std::move(body)]() mutable {
              try {
                  body();
              } catch (const std::exception& error) {
                  ADD_FAILURE() << "a test thread ended with an exception: " << error.what();
              } catch (...) {
                  ADD_FAILURE() << "a test thread ended with an exception";
              }
          })
    {
    }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool joined() const { return !thread_.joinable(); }

  private:
    std::jthread thread_;
};

// A process the test forks, which never outlives it. In the child (inChild()) the kernel kills it as
// soon as the thread that forked it ends, however the test binary ends (a time-out's kill or a crash
// included); a child that changes its user must call dieWithTest() again afterwards, as the change
// clears it. In the test, leaving the scope kills and reaps the child (an ASSERT that returns
// included), unless it was waited for.
class TestChild
{
  public:
    TestChild() : parent_(::getpid()), pid_(::fork())
    {
        if (pid_ == 0)
            dieWithTest();
    }
    ~TestChild() { end(); }
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    bool inChild() const { return pid_ == 0; }
    pid_t pid() const { return pid_; }
    // In the child.
    void dieWithTest() const
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent_)
            ::_exit(1); // the test ended before the signal was armed
    }
    // Waits for the child to end; its wait status.
    int wait()
    {
        int status = 0;
        while (pid_ > 0 && ::waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }
    // Kills the child (its process group too, when it leads one) and reaps it.
    void end()
    {
        if (pid_ <= 0)
            return;
        if (::getpgid(pid_) == pid_)
            ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        wait();
    }

  private:
    pid_t parent_;
    pid_t pid_;
};

struct CommandResult {
    int status;
    std::string output;
};

// Runs a shell command of the test (fixed text, no outside input) and collects its output.
inline CommandResult run(const std::string& command)
{
    CommandResult result{-1, {}};
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    std::size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, read);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The unprivileged user the tests act as: ORVEX_TEST_USER when set (as for the end-to-end scripts), so
// that two runs of the suite on one machine need not share one home.
inline const char* const TEST_USER = [] {
    const char* named = std::getenv("ORVEX_TEST_USER");
    return named != nullptr && named[0] != '\0' ? named : "orvextest";
}();

// Runs body in a child process switched to the unprivileged test user (whose home is a temporary
// folder made by the test set-up script), so that nothing reaches the home of the user running
// the tests. Returns the child's exit status: 0 when body returned true.
inline int runAsTestUser(const std::function<bool()>& body)
{
    const passwd* user = ::getpwnam(TEST_USER);
    if (user == nullptr)
        return 200;
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    TestChild child;
    if (child.inChild()) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(201);
        child.dieWithTest();
        bool ok = false;
        try {
            ok = body();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "test user body threw: %s\n", error.what());
        }
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    }
    const int status = child.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 202;
}

// Runs body in a child process that has a mount namespace of its own, with a tmpfs of sizeKiB
// mounted on folder (open to every user, as /tmp is), so that a test can fill a disk without
// touching the machine's; moreOptions (",nr_inodes=64", say) are added to the mount's. Needs root.
// Returns the child's exit status: 0 when body returned true and no test assertion failed in the child.
inline int inSmallFileSystem(const std::string& folder, unsigned sizeKiB, const std::function<bool()>& body,
                             const std::string& moreOptions = "")
{
    TestChild child;
    if (child.inChild()) {
        const std::string options = "size=" + std::to_string(sizeKiB) + "k,mode=1777" + moreOptions;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ::_exit(210);
        bool ok = false;
        try {
            ok = body();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "small file system body threw: %s\n", error.what());
        }
        std::fflush(nullptr);
        ::_exit(ok && !::testing::Test::HasFailure() ? 0 : 1);
    }
    const int status = child.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 202;
}

// Uses every file of the file system of folder: empty files "inode-N" in it until one cannot be made
// (ENOSPC). True when that was the end.
inline bool useEveryInode(const std::string& folder)
{
    for (unsigned n = 0; n < 1000000; ++n) {
        std::FILE* file = std::fopen((folder + "/inode-" + std::to_string(n)).c_str(), "wb");
        if (file == nullptr)
            return errno == ENOSPC;
        std::fclose(file);
    }
    return false;
}

// Fills the file system of folder with the file "filler" in it until a write fails with ENOSPC,
// then gives back freeBytes (whole pages) of it. True when the disk was full.
inline bool fillFileSystem(const std::string& folder, std::size_t freeBytes)
{
    const std::string filler = folder + "/filler";
    std::FILE* file = std::fopen(filler.c_str(), "wb");
    if (file == nullptr)
        return false;
    const std::vector<char> block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0) {
    }
    const bool full = errno == ENOSPC;
    std::fclose(file);
    std::error_code error;
    const auto size = std::filesystem::file_size(filler, error);
    if (error || size < freeBytes)
        return false;
    std::filesystem::resize_file(filler, size / 4096 * 4096 - freeBytes, error);
    return full && !error;
}

// Tests that switch to the test user need root; without it they skip with this message.
#define ORVEX_REQUIRE_ROOT_FOR_TEST_USER()                                                                   \
    do {                                                                                                     \
        if (::geteuid() != 0)                                                                                \
            GTEST_SKIP() << "needs root to run as the test user " << testsupport::TEST_USER;                 \
        ASSERT_NE(::getpwnam(testsupport::TEST_USER), nullptr)                                               \
            << "test user missing: run scripts/setup-test-user.sh as root";                                  \
    } while (0)

} // namespace testsupport
