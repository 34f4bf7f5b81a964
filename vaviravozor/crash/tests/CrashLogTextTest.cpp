#include "vaviravozor/crash/CrashHandler.h"
#include "vaviravozor/crash/SafeWriter.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{

TEST(CrashLogText, SignalDescriptions)
{
    const struct {
        int signal;
        int code;
        const char* description;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, "SIGSEGV"},
        {SIGABRT, SI_TKILL, "SIGABRT"},
        {SIGINT, SI_USER, "SIGINT"},
        {SIGTERM, SI_USER, "SIGTERM"},
        {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
        {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},
        {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},
        {SIGFPE, 0, "SIGFPE Arithmetic exception"},
        {SIGFPE, 99, "SIGFPE Arithmetic exception"},
        {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
        {SIGILL, ILL_BADSTK, "ILL_BADSTK"},
        {SIGILL, SI_USER, "SIGILL Illegal instruction"},
        {SIGBUS, BUS_ADRERR, "Unrecognized Exception"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(crash::describeSignal(c.signal, c.code), c.description) << c.signal << "/" << c.code;
}

TEST(CrashLogText, TimePrefixWithoutTheLibrary)
{
    const struct {
        std::time_t utc;
        long offset;
        const char* prefix;
        const char* logTime;
    } cases[] = {
        {1797104947, 3 * 3600, "2026-12-12_224907_", "2026/12/12 22:49:07"}, // 19:49:07 UTC
        {1709251199, 0, "2024-02-29_235959_", "2024/02/29 23:59:59"},
        {1709251199, 1, "2024-03-01_000000_", "2024/03/01 00:00:00"},
        {946681200, -5 * 3600, "1999-12-31_180000_", "1999/12/31 18:00:00"},
        {0, -1, "1969-12-31_235959_", "1969/12/31 23:59:59"},
    };
    for (const auto& c : cases) {
        crash::FixedText prefix, logTime;
        crash::addTimePrefix(&prefix, c.utc, c.offset);
        crash::addLogTime(&logTime, c.utc, c.offset);
        EXPECT_STREQ(prefix.text(), c.prefix);
        EXPECT_STREQ(logTime.text(), c.logTime);
    }
}

TEST(CrashLogText, FixedTextCutsWhatDoesNotFit)
{
    crash::FixedText text;
    text.addHex(0);
    text.add(" ");
    text.addHex(0x7f00deadbeefULL);
    text.add(" ");
    text.addDecimal(-42);
    EXPECT_STREQ(text.text(), "0x0 0x7f00deadbeef -42");
    const std::string huge(crash::FixedText::CAPACITY * 2, 'x');
    text.add(huge.c_str());
    EXPECT_EQ(text.size(), crash::FixedText::CAPACITY - 1);
}

TEST(CrashLogText, TextWithoutRawFramesIsLeftAlone)
{
    const std::string symbolised = "Error: SIGSEGV\nmain (in prog) (main.cpp:3)\n\n";
    EXPECT_EQ(crash::symbolise(symbolised), symbolised);
    // a module that is not there keeps the frame's address
    EXPECT_EQ(
        crash::symbolise("Error: SIGABRT\n@ 0x7f0000001234 0x7f0000001233 0x7f0000000000 /no/such/lib.so\n"),
        "Error: SIGABRT\n0x7f0000001234 (in lib.so)\n\n");
}

} // namespace
