#include "base/errors/BasicException.h"
#include "base/errors/CommandErrors.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

class BasicExceptionTest : public ::testing::Test
{
  protected:
    void TearDown() override { orvex_signer::localization().setLanguage(Language::RU); }
};

TEST_F(BasicExceptionTest, EmptySuccessRecordLogsNothingAndKeepsItsData)
{
    const BasicException e(0, "", "detail");
    EXPECT_EQ(e.code(), 0);
    EXPECT_STREQ(e.what(), "");
    EXPECT_EQ(e.data(), "detail");
    EXPECT_FALSE(basicExceptionLogLine(0, "", "detail").has_value());

    const BasicException empty;
    EXPECT_EQ(empty.code(), 0);
    EXPECT_STREQ(empty.what(), "");
    EXPECT_EQ(empty.data(), "");
}

TEST_F(BasicExceptionTest, LogLineCarriesTheThreeLabels)
{
    EXPECT_EQ(basicExceptionLogLine(201, "", ""), "code: 201 message:  data: ");
    EXPECT_EQ(basicExceptionLogLine(0, "text", ""), "code: 0 message: text data: ");
    EXPECT_EQ(basicExceptionLogLine(65535, "m", "d"), "code: 65535 message: m data: d");
}

TEST_F(BasicExceptionTest, DataIsReturnedAsACopy)
{
    const BasicException e(202, "bad", "serial 42");
    std::string data = e.data();
    data += "changed";
    EXPECT_EQ(e.data(), "serial 42");
}

TEST_F(BasicExceptionTest, IsAValueThatCopiesItsTexts)
{
    BasicException stored;
    {
        std::string message = "temporary";
        const BasicException raised(210, message, "d");
        message.assign("overwritten");
        stored = raised;
    }
    EXPECT_EQ(stored.code(), 210);
    EXPECT_STREQ(stored.what(), "temporary");
    EXPECT_EQ(stored.data(), "d");
}

TEST_F(BasicExceptionTest, MessageOnlyFormHasCodeZero)
{
    const BasicException e("panel error");
    EXPECT_EQ(e.code(), 0);
    EXPECT_STREQ(e.what(), "panel error");
    EXPECT_EQ(e.data(), "");
}

TEST_F(BasicExceptionTest, MessageKeepsTheLanguageOfConstruction)
{
    orvex_signer::localization().setLanguage(Language::EN);
    const UnknownCommand e;
    orvex_signer::localization().setLanguage(Language::RU);
    EXPECT_STREQ(e.what(), "Unknown command");
    const UnknownCommand russian;
    EXPECT_EQ(encoding::cp1251_to_utf8(russian.what()), "Неизвестная команда");
}

struct FixedCodeCase {
    const char* name;
    std::function<void()> raise;
    std::uint16_t code;
    const char* english;
};

class FixedCodes : public ::testing::TestWithParam<FixedCodeCase>
{
  protected:
    void TearDown() override { orvex_signer::localization().setLanguage(Language::RU); }
};

TEST_P(FixedCodes, CaughtThroughTheBaseReportsTheSubclassCodeAndText)
{
    const FixedCodeCase& c = GetParam();
    orvex_signer::localization().setLanguage(Language::EN);
    try {
        c.raise();
        FAIL() << "nothing thrown";
    } catch (const BasicException& e) {
        EXPECT_EQ(e.code(), c.code);
        EXPECT_STREQ(e.what(), c.english);
        EXPECT_EQ(e.data(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Subclasses, FixedCodes,
    ::testing::Values(
        FixedCodeCase{"UnknownError", [] { throw UnknownError(); }, 200, "Internal error"},
        FixedCodeCase{"UnknownCommand", [] { throw UnknownCommand(); }, 201, "Unknown command"},
        FixedCodeCase{"InvalidParam", [] { throw InvalidParam(); }, 203, "Incorrect parameters"},
        FixedCodeCase{"EmptyData", [] { throw EmptyData(); }, 205, "Empty data"},
        FixedCodeCase{"ShutdownInProgressError", [] { throw ShutdownInProgressError(); }, 208,
                      "\"ORVEX Darezu\" is in shutdowning progress"},
        FixedCodeCase{"GuiInitError", [] { throw GuiInitError(); }, 400, "GUI initialization error"},
        FixedCodeCase{"CommandIsForbidden", [] { throw CommandIsForbidden("Host \"x\" is forbidden", 209); },
                      209, "Host \"x\" is forbidden"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BasicExceptionTest, UkrainianLanguageStillGivesTextAndCode)
{
    orvex_signer::localization().setLanguage(Language::UK);
    const InvalidParam e;
    EXPECT_EQ(e.code(), 203);
    EXPECT_STREQ(e.what(), "Incorrect parameters");
}

} // namespace
