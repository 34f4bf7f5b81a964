#include "base/fs/Date.h"
#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>

namespace
{

std::string errorOf(int day, int month, int year)
{
    try {
        Date(day, month, year);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(DateTest, ChecksEveryRuleInOrder)
{
    struct Case {
        int day, month, year;
        const char* error; // "" for a valid date
    };
    const Case cases[] = {
        {29, 2, 2024, ""},
        {29, 2, 2000, ""},
        {28, 2, 2023, ""},
        {31, 12, 2099, ""},
        {1, 1, 1901, ""},
        {30, 4, 2020, ""},
        {29, 2, 2023, "Incorrect february day in leap year"},
        {30, 2, 2024, "Incorrect february day in leap year"},
        {29, 2, 2100, "Incorrect year"},
        {31, 4, 2020, "Incorrect day in 30 day month"},
        {31, 11, 2020, "Incorrect day in 30 day month"},
        {0, 1, 2020, "Incorrect day"},
        {32, 13, 1800, "Incorrect day"},
        {1, 13, 2020, "Incorrect month"},
        {1, 0, 2020, "Incorrect month"},
        {1, 1, 1900, "Incorrect year"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month) + "." + std::to_string(c.year));
        EXPECT_EQ(errorOf(c.day, c.month, c.year), c.error);
    }
}

TEST(DateTest, OrdersByDayNumber)
{
    EXPECT_LT(Date(31, 12, 2019), Date(1, 1, 2020));
    EXPECT_GT(Date(1, 1, 2020), Date(31, 12, 2019));
    EXPECT_LE(Date(1, 1, 2020), Date(1, 1, 2020));
    EXPECT_EQ(Date(1, 3, 2024).toDays() - Date(28, 2, 2024).toDays(), 2);
    EXPECT_EQ(Date(1, 3, 2023).toDays() - Date(28, 2, 2023).toDays(), 1);
    EXPECT_NE(Date(1, 3, 2024), Date(1, 3, 2023));

    // One more each day across the whole supported range.
    Date previous(1, 1, 1901);
    for (int year = 1901; year <= 2099; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= 31; ++day) {
                if (!errorOf(day, month, year).empty())
                    continue;
                const Date current(day, month, year);
                if (current != Date(1, 1, 1901)) {
                    ASSERT_EQ(current.toDays(), previous.toDays() + 1) << current.dump();
                }
                previous = current;
            }
        }
    }
}

TEST(DateTest, DumpsAndReadsBack)
{
    EXPECT_EQ(Date(5, 3, 2021).dump(), "2021-03-05");
    EXPECT_EQ(Date::fromDump("2021-03-05"), Date(5, 3, 2021));
    EXPECT_EQ(Date::fromDump("2021/3/5"), Date(5, 3, 2021));
    EXPECT_EQ(Date::fromDump(" 2021 - 3 - 5"), Date(5, 3, 2021));
    EXPECT_EQ(Date::fromDump(Date(31, 12, 2099).dump()), Date(31, 12, 2099));
    try {
        Date::fromDump("2021-02-30");
        FAIL() << "30 February was read";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Incorrect february day in leap year");
    }
    EXPECT_THROW(Date::fromDump("garbage"), std::runtime_error);
    EXPECT_THROW(Date::fromDump(""), std::runtime_error);
}

TEST(DateTest, TodayAndFileCreationDate)
{
    const auto utcToday = [] {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        ::gmtime_r(&now, &utc);
        return Date(utc.tm_mday, utc.tm_mon + 1, utc.tm_year + 1900);
    };
    const auto localToday = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        return Date(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    };
    const Date before = localToday();
    const Date today;
    EXPECT_TRUE(today == before || today == localToday());

    testsupport::TempFolder folder;
    const auto path = folder / "fresh";
    const Date utcBefore = utcToday();
    testsupport::writeText(path, "x");
    const Date created(path);
    EXPECT_TRUE(created == utcBefore || created == utcToday()) << created.dump();

    try {
        Date missing(folder / "missing");
        FAIL() << "a missing file has a creation date";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error getting file creation date");
    }
}
