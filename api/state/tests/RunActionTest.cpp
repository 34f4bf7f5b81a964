#include "api/state/RunAction.h"

#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace
{

struct ActionFailure : std::runtime_error {
    ActionFailure() : std::runtime_error("the device refused") {}
};

// The prompt fails at once on this platform (FunctionNotImplemented); the action still runs, on the
// caller's thread, and its result alone decides what the caller sees.
TEST(RunActionTest, ThePromptsFailureEndsNothing)
{
    for (ConfirmationType type : {confirmAccess, confirmDeletion}) {
        std::thread::id ranOn;
        EXPECT_NO_THROW(cryptoprovider::runAction([&] { ranOn = std::this_thread::get_id(); }, type));
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    }
}

TEST(RunActionTest, RethrowsTheActionsOwnException)
{
    try {
        cryptoprovider::runAction([] { throw ActionFailure(); }, confirmAccess);
        FAIL() << "the action's exception was lost";
    } catch (const ActionFailure& e) {
        EXPECT_STREQ(e.what(), "the device refused");
    } catch (const FunctionNotImplemented&) {
        FAIL() << "the prompt's exception reached the caller";
    }
}

TEST(RunActionTest, RethrowsAnExceptionThatIsNoStandardOne)
{
    EXPECT_THROW(cryptoprovider::runAction([] { throw 42; }, confirmDeletion), int);
}

} // namespace
