#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Asn1Time.h"
#include "pki/testing/HexBytes.h"

namespace {

class Asn1TimeTest : public ::testing::Test {
protected:
    void TearDown() override { asn1::localization().setLanguage(Language::RU); }
};

TEST_F(Asn1TimeTest, ChoosesTheFormByTheText)
{
    EXPECT_EQ(Asn1Time(std::string_view("")).tag(), 0);
    EXPECT_EQ(hexText(Asn1Time(std::string_view("")).derEncoding()), "00 00");
    EXPECT_EQ(Asn1Time(std::string_view("261212180000Z")).tag(), 0x17);
    EXPECT_EQ(Asn1Time(std::string_view("20261212180000Z")).tag(), 0x18);
    EXPECT_EQ(hexText(Asn1Time(std::string_view("261212180000Z")).derEncoding()),
              "17 0D 32 36 31 32 31 32 31 38 30 30 30 30 5A");
}

TEST_F(Asn1TimeTest, RefusesOtherTextsWithTheLocalisedMessage)
{
    asn1::localization().setLanguage(Language::EN);
    for (const char* bad : {"261212180000X", "2612121800000Z", "20261212180000000", "Z"}) {
        try {
            Asn1Time t{std::string_view(bad)};
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Time value must be in universal coordinated time format and must end with 'Z'");
        }
    }
    EXPECT_THROW(Asn1Time(std::uint8_t{0x02}), std::logic_error);
}

TEST_F(Asn1TimeTest, ComparesAcrossForms)
{
    const Asn1Time late1949(std::string_view("491231235959Z"));
    const Asn1Time early1950(std::string_view("500101000000Z"));
    EXPECT_GT(late1949, early1950);  // 2049 after 1950
    EXPECT_EQ(late1949, Asn1Time(std::string_view("20491231235959Z")));
    EXPECT_LT(Asn1Time(std::string_view("19991231235959Z")), Asn1Time(std::string_view("000101000000Z")));
    EXPECT_LE(early1950, early1950);
    EXPECT_GE(late1949, early1950);
    EXPECT_NE(late1949, early1950);
}

TEST_F(Asn1TimeTest, AddsTheCentury)
{
    EXPECT_EQ(conv::utc_to_generalized("491231235959Z"), "20491231235959Z");
    EXPECT_EQ(conv::utc_to_generalized("500101000000Z"), "19500101000000Z");
    EXPECT_EQ(conv::utc_to_generalized("20491231235959Z"), "20491231235959Z");
    EXPECT_EQ(conv::utc_to_generalized(""), "20");
    EXPECT_EQ(conv::utc_to_generalized("5"), "205");
    EXPECT_EQ(conv::utc_to_generalized("6"), "196");
    EXPECT_EQ(conv::utc_to_generalized("4"), "204");
}

TEST_F(Asn1TimeTest, GivesTheCalendarDate)
{
    EXPECT_EQ(Asn1Time(std::string_view("261212180000Z")).calendareDate(), "12.12.2026");
    EXPECT_EQ(Asn1Time(std::string_view("19991231235959Z")).calendareDate(), "31.12.1999");
    EXPECT_EQ(Asn1Time(std::string_view("")).calendareDate(), "");
}

TEST_F(Asn1TimeTest, ReadsTheClock)
{
    const std::time_t before = std::time(nullptr);
    const Asn1Time now;
    const Asn1Time utc(std::uint8_t{0x17});
    const Asn1Time generalized(std::uint8_t{0x18});
    EXPECT_EQ(now.tag(), 0x17);
    EXPECT_EQ(utc.time().size(), 13u);
    EXPECT_EQ(generalized.time().size(), 15u);
    std::tm parts{};
    gmtime_r(&before, &parts);
    char expected[16];
    std::strftime(expected, sizeof expected, "%Y%m%d", &parts);
    EXPECT_EQ(generalized.time().substr(0, 8), expected);
    EXPECT_EQ(utc.time().substr(0, 6), std::string(expected).substr(2, 6));
    EXPECT_LE(Asn1Time(std::string_view(now.time())), Asn1Time());
}

}  // namespace
