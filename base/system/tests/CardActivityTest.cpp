#include "base/system/CardActivity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

// What the request process shows while it waits for a card: only while a card call is in progress,
// through a lock that another open of the marker file sees, and never after the process that held it
// ended (a killed request process leaves nothing shown behind).
TEST(CardActivityTest, ShownOnlyWhileACardCallIsInProgress)
{
    char made[] = "/tmp/card-activity-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string folder = made;
    EXPECT_FALSE(card_activity::shownIn(folder)); // no marker file

    // a process that shows its card calls, and dies in the middle of one
    const pid_t child = ::fork();
    if (child == 0) {
        card_activity::showIn(folder);
        CardActivity waiting;
        ::_exit(card_activity::shownIn(folder) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not shown while the call was in progress";
    EXPECT_FALSE(card_activity::shownIn(folder));

    // calls before the process shows them, nested calls, calls of several threads: one count
    {
        CardActivity early;
        card_activity::showIn(folder);
        EXPECT_TRUE(card_activity::shownIn(folder));
        {
            CardActivity nested;
            EXPECT_TRUE(card_activity::shownIn(folder));
        }
        EXPECT_TRUE(card_activity::shownIn(folder));
    }
    EXPECT_FALSE(card_activity::shownIn(folder));
    EXPECT_EQ(std::filesystem::status(folder + "/" + card_activity::MARKER_NAME).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove_all(folder);
}

// A process that shows a card wait through the folder's marker file, until it is ended (as a request
// process's card call does: this test process showed its own calls in another folder already).
class ShowingProcess
{
  public:
    explicit ShowingProcess(const std::string& folder)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int marker = ::open((folder + "/" + card_activity::MARKER_NAME).c_str(), O_RDWR | O_CREAT, 0600);
            if (marker == -1 || ::flock(marker, LOCK_EX) != 0)
                ::_exit(1);
            [[maybe_unused]] const auto written = ::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        char shown = 0;
        EXPECT_EQ(::read(ready[0], &shown, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~ShowingProcess()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ShowingProcess(const ShowingProcess&) = delete;
    ShowingProcess& operator=(const ShowingProcess&) = delete;

  private:
    pid_t pid_ = -1;
};

// The request process watches its own marker file, the one the folder had when it began: once the
// installation is made anew at the same place (a reinstallation while it runs), the card waits of the
// new request process, shown through the new marker file, are not its own.
TEST(CardActivityTest, AWatchSeesOnlyTheCardWaitsOfItsOwnMarkerFile)
{
    char made[] = "/tmp/card-activity-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string folder = made;
    const card_activity::Watch watch(folder); // makes the marker file
    EXPECT_FALSE(watch.shown());
    {
        const ShowingProcess own(folder);
        EXPECT_TRUE(watch.shown());
    }
    EXPECT_FALSE(watch.shown());

    // the folder made anew, with a marker file of its own
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    {
        const ShowingProcess another(folder);
        EXPECT_TRUE(card_activity::shownIn(folder));
        EXPECT_FALSE(watch.shown()) << "the new marker file's card wait was taken for this process's";
        EXPECT_EQ(watch.timeOuts(), 0u);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
