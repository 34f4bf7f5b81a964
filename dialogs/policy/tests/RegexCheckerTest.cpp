/*
 * Runs the expression checker with its real child process and looks at both the answer and what is
 * left behind. Ordinary and invalid patterns must give the library's own answer or error text,
 * while a match that runs too long or crashes must count as not met. Two tests install signal
 * handlers to imitate a host program and put the old ones back before their final expectations.
 * The last step of each test is the check for remaining children.
 */
#include "dialogs/policy/RegexChecker.h"
#include "dialogs/policy/tests/RussianLocale.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Registered first, because the tests pass this locale to the checker.
const auto* const localeCheck = ::testing::AddGlobalTestEnvironment(new RussianLocaleRequired);

// Nothing the checker started may still exist, running or waiting to be reaped.
void expectNoChildLeft()
{
    // Cleared so that the value read below comes from this call.
    errno = 0;
    // With WNOHANG, a running child would give 0 and an unreaped one its process id. Only -1 with
    // ECHILD means there is no child at all.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(RegexCheckerTest, OrdinaryPatternsAnswerAsTheLibraryDoesInProcess)
{
    // Pairs of pattern and password. No verdict is written down: the library, called in this
    // process, supplies it.
    const std::vector<std::pair<std::wstring, std::wstring>> cases{
        {L"[0-9]+", L"12a"}, // a partial match does not count
        {L"[0-9]+", L"123"},
        {L"^\\d{6,}$", L"123456"},
        {L"^\\d{6,}$", L"12345"},
        {L"[A-Za-z]+\\d", L"Pass1"},
        {L"[а-яё]+", L"пароль"},
        {L"[а-яё]+", L"Пароль"},
        {L"\\u0410.*", L"Абв"},
        {L"\\u0410.*", L"Бав"},
        {L"(?=.*\\d)(?=.*[A-Z]).{4,}", L"abC1"},
        {L"(?=.*\\d)(?=.*[A-Z]).{4,}", L"abc1"},
        {L"a|b", L"b"},
        {L"\\bword\\b", L"word"},
        {L"", L""},
        {L"", L"x"},
        {L".*\\\\.*", L"x\\y"},
    };
    const std::locale locale = russianLocale();
    for (const auto& [pattern, password] : cases) {
        const bool inProcess =
            std::regex_match(password, std::wregex(pattern, std::regex_constants::ECMAScript));
        EXPECT_EQ(RegexChecker(pattern)(password, locale), inProcess)
            << "pattern " << pattern.size() << " characters, password " << password.size();
    }
    expectNoChildLeft();
}

TEST(RegexCheckerTest, AnInvalidPatternRaisesTheLibrarysRegexError)
{
    const std::locale locale = russianLocale();
    // Each pattern is compiled here first to learn the library's message, so the test does not
    // depend on its wording.
    for (const wchar_t* pattern : {L"(", L"[a-", L"a{2,1}", L"*a", L"\\"}) {
        std::string expected;
        try {
            std::wregex compiled(pattern, std::regex_constants::ECMAScript);
        } catch (const std::regex_error& error) {
            expected = error.what();
        }
        // An accepted pattern would leave no message to compare with.
        ASSERT_FALSE(expected.empty()) << "the library accepts pattern " << std::wstring(pattern).size();
        try {
            // The braces keep this an expression; with parentheses the statement would declare a
            // new variable called pattern.
            RegexChecker{pattern}(L"abc", locale);
            ADD_FAILURE() << "no error for an invalid pattern";
        } catch (const std::regex_error& error) {
            EXPECT_EQ(std::string(error.what()), expected);
        }
    }
    expectNoChildLeft();
}

// Backtracking on "(a*)*b" would take minutes on the command thread; the child is stopped instead.
TEST(RegexCheckerTest, ACatastrophicPatternIsNotMetWithinTheLimitAndLeavesNoChild)
{
    const std::locale locale = russianLocale();
    // The steady clock is not moved by changes of the system time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RegexChecker(L"(a*)*b")(std::wstring(30, L'a'), locale));
    // The limit is 2 seconds; the third leaves room for starting and ending the child.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    expectNoChildLeft();
}

// Tens of thousands of nested groups overflow the compiler's stack: that must end the child, never
// this process.
TEST(RegexCheckerTest, APatternThatCrashesTheEngineIsNotMet)
{
    const std::size_t depth = 200000;
    // The pattern is valid and would match L"a" if the engine could finish, so false here shows
    // that it did not.
    const std::wstring pattern = std::wstring(depth, L'(') + L'a' + std::wstring(depth, L')');
    EXPECT_FALSE(RegexChecker(pattern)(L"a", russianLocale()));
    expectNoChildLeft();
}

// The process's crash handler must not run in the child: here it would report a match.
TEST(RegexCheckerTest, TheChildDiesOfACrashEvenWhenTheProcessHandlesIt)
{
    // A handler for a stack overflow cannot run on the full stack, so it gets one of its own. The
    // buffer must outlive its registration, which is undone before the test returns.
    std::vector<char> alternateStack(1 << 16);
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    stack_t previousStack{};
    ASSERT_EQ(::sigaltstack(&stack, &previousStack), 0);
    // The word struct is needed because a function has the same name. The empty braces zero every
    // field.
    struct sigaction handler {
    };
    // Ends the process with status 0, the code of success.
    handler.sa_handler = [](int) { ::_exit(0); };
    handler.sa_flags = SA_ONSTACK;
    struct sigaction previous {
    };
    ASSERT_EQ(::sigaction(SIGSEGV, &handler, &previous), 0);

    const std::size_t depth = 200000;
    const std::wstring pattern = std::wstring(depth, L'(') + L'a' + std::wstring(depth, L')');
    // Stored first, so that the old handler and stack are back before any expectation runs.
    const bool met = RegexChecker(pattern)(L"a", russianLocale());

    ::sigaction(SIGSEGV, &previous, nullptr);
    ::sigaltstack(&previousStack, nullptr);
    EXPECT_FALSE(met);
    expectNoChildLeft();
}

// A host program may reap every child from its own SIGCHLD handler (a web server's worker does): the
// verdict must still arrive.
TEST(RegexCheckerTest, AHostThatReapsEveryChildDoesNotLoseTheVerdict)
{
    struct sigaction reaper {
    };
    reaper.sa_handler = [](int) {
        // The handler can interrupt any code, so it must leave errno as it found it.
        const int saved = errno;
        // One signal may stand for several ended children, so it reaps until none is ready.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        errno = saved;
    };
    struct sigaction previous {
    };
    ASSERT_EQ(::sigaction(SIGCHLD, &reaper, &previous), 0);

    const std::locale locale = russianLocale();
    // This is the telling case: false is also the answer when a verdict is lost, so only true
    // proves that it arrived.
    const bool matched = RegexChecker(L"\\d+")(L"123", locale);
    const bool notMatched = RegexChecker(L"\\d+")(L"12a", locale);

    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_TRUE(matched);
    EXPECT_FALSE(notMatched);
    expectNoChildLeft();
}

} // namespace
