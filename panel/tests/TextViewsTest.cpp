#include "panel/src/TextViews.h"
#include "panel/src/CryptoTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using control_panel::hexView;

TEST(HexView, GroupsPairsIntoLines)
{
    const std::string id(64, 'F');
    const std::string line = "FF FF FF FF FF FF FF FF";
    EXPECT_EQ(hexView(id.c_str(), 64, 16), line + "\r\n" + line + "\r\n" + line + "\r\n" + line);
    EXPECT_EQ(hexView("0A1B2C", 6, 4), "0A 1B\r\n2C");
    EXPECT_EQ(hexView("0A1B", 4, 4), "0A 1B");
    EXPECT_EQ(hexView("0A1B2C3D", 8, 32), "0A 1B 2C 3D");
}

TEST(HexView, EmptyUnlessExactlyTheLength)
{
    EXPECT_EQ(hexView(nullptr, 64, 16), "");
    EXPECT_EQ(hexView(std::string(63, 'A').c_str(), 64, 16), "");
    EXPECT_EQ(hexView(std::string(65, 'A').c_str(), 64, 16), "");
    EXPECT_EQ(hexView("", 0, 16), "");
}

TEST(UserVersion, TextAfterTheFirstPoint)
{
    EXPECT_EQ(control_panel::toUserVersion("2.8.15.3"), "8.15.3");
    EXPECT_EQ(control_panel::toUserVersion("2."), "");
    EXPECT_EQ(control_panel::toUserVersion("2"), "-");
    EXPECT_EQ(control_panel::toUserVersion(""), "-");
}

TEST(CryptoTypes, ProviderTypes)
{
    for (const char* type : {"cryptopro", "signalcom", "vipnet"})
        EXPECT_TRUE(control_panel::isCspCryptoType(type)) << type;
    for (const char* type : {"ccom", "CryptoPro", "cryptopro ", "", "messagepro", "rutoken"})
        EXPECT_FALSE(control_panel::isCspCryptoType(type)) << type;
    EXPECT_EQ(control_panel::ALLOWED_CRYPTO.front(), "zuvovi");
    EXPECT_EQ(control_panel::ALLOWED_CRYPTO.back(), "messagepro");
}

} // namespace
