/*
 * Checks which window callbacks processLogic calls, and in what order, for each way the check and
 * the action can end. A recorder turns every callback into a line of text, so a whole run is
 * compared as one list. The failures come from small functions that throw a chosen exception.
 */
#include "dialogs/auth/ProcessLogic.h"

#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Writes each report of processLogic as one line, in order.
struct Reports {
    std::vector<std::string> lines;
    // The callbacks hold a pointer to this object, so it must stay in place and outlive them.
    Callbacks callbacks()
    {
        return Callbacks{[this] { lines.push_back("cancel"); },
                         [this](InputFieldType f) { lines.push_back("clear " + std::to_string(f)); },
                         [this](InputFieldType f) { lines.push_back("focus " + std::to_string(f)); },
                         [this](std::string_view text) { lines.push_back("error " + std::string(text)); },
                         [this] { lines.push_back("close"); }};
    }
};

// The exception is thrown with the static type E, and that type decides which handler catches it.
template <class E> std::function<void()> throwing(E error)
{
    return [error] { throw error; };
}

using Lines = std::vector<std::string>;

TEST(ProcessLogicTest, ReportsInTheFixedOrder)
{
    struct Case {
        const char* name;
        std::function<void()> check;
        std::function<void()> action;
        Lines expected;
    };
    const std::function<void()> passes = [] {};
    // Taken from an equal exception, so the test does not depend on the wording.
    const std::string wrong = InvalidPassword(4).what();
    // The 0 in "clear 0" and "focus 0" is the value of currentField.
    const Case cases[] = {
        {"both pass", passes, passes, {"close"}},
        {"both empty", {}, {}, {"close"}},
        {"check cancels", throwing(FunctionCanceled("x")), passes, {"cancel", "close"}},
        {"check fails", throwing(std::invalid_argument("bad")), passes, {"error bad"}},
        {"wrong secret", passes, throwing(InvalidPassword(4)), {"clear 0", "focus 0", "error " + wrong}},
        {"action cancels", {}, throwing(FunctionCanceled("y")), {"cancel", "close"}},
        {"action fails", passes, throwing(std::runtime_error("device")), {"error device"}},
    };
    for (const Case& c : cases) {
        Reports reports;
        processLogic(c.check, c.action, reports.callbacks());
        EXPECT_EQ(reports.lines, c.expected) << c.name;
    }
}

// A failed check keeps the action from running.
TEST(ProcessLogicTest, ActionRunsOnlyAfterThePassedCheck)
{
    int actions = 0;
    Reports reports;
    processLogic(
        throwing(std::invalid_argument("no")), [&] { ++actions; }, reports.callbacks());
    EXPECT_EQ(actions, 0);
    processLogic([] {}, [&] { ++actions; }, reports.callbacks());
    EXPECT_EQ(actions, 1);
}

TEST(ProcessLogicTest, ForeignExceptionsAndMissingCallbacksPassThrough)
{
    Reports reports;
    // An int matches none of the handlers, so it reaches the caller and no callback is called.
    EXPECT_THROW(processLogic(throwing(7), {}, reports.callbacks()), int);
    Callbacks noClose = reports.callbacks();
    noClose.close = nullptr;
    // With both steps empty, the only call is the final close; calling an empty std::function
    // throws std::bad_function_call.
    EXPECT_THROW(processLogic({}, {}, noClose), std::bad_function_call);
}

} // namespace
