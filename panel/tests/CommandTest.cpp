/*
 * Checks that a SimpleCommand calls its member function on the target once per execute(), does
 * nothing when that function is null, and keeps its id either way. The last test pins ids that
 * layout files store as numbers.
 */
#include "panel/src/Command.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

struct Target {
    int shown = 0;
    void show() { ++shown; }
};

TEST(SimpleCommand, RunsTheMemberFunctionOnItsTarget)
{
    Target target;
    const std::shared_ptr<Command> command =
        std::make_shared<SimpleCommand<Target>>(SHOW_WINDOW, &target, &Target::show);
    command->execute();
    command->execute();
    EXPECT_EQ(target.shown, 2);
    EXPECT_EQ(command->id(), SHOW_WINDOW);
}

TEST(SimpleCommand, WithoutAnActionDoesNothingAndKeepsItsId)
{
    Target target;
    SimpleCommand<Target> command(PLACEHOLDER_24, &target, nullptr);
    command.execute();
    EXPECT_EQ(target.shown, 0);
    EXPECT_EQ(command.id(), 24);
}

TEST(CommandId, NumbersOfTheLayoutFile)
{
    // The layout's conversions read the id as a std::int32_t.
    EXPECT_EQ(sizeof(COMMAND_ID), 4u);
    EXPECT_EQ(NO_COMMAND, 0);
    EXPECT_EQ(UNINSTALL, 7);
    EXPECT_EQ(CLEAR_SAVED_PASSWORDS, 16);
    EXPECT_EQ(PLACEHOLDER_25, 25);
}

} // namespace
