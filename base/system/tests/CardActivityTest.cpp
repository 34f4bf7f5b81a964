#include "base/system/CardActivity.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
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

} // namespace
