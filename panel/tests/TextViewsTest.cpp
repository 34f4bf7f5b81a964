/*
 * Checks small helpers with fixed inputs: laying out hex digits in pairs and lines, cutting a
 * version for display, and answering questions about a crypto type from its name. The tests share
 * no changing state and can run in any order. The last table ties the predicates and the key-store
 * map to the list of allowed types.
 */
#include "panel/src/TextViews.h"
#include "panel/src/CryptoTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using control_panel::hexView;

// The last argument counts digits, not pairs: 64 digits at 16 a line give four lines of eight
// pairs. A line break stands only between lines, so 0A1B at 4 a line ends without one.
TEST(HexView, GroupsPairsIntoLines)
{
    const std::string id(64, 'F');
    const std::string line = "FF FF FF FF FF FF FF FF";
    EXPECT_EQ(hexView(id.c_str(), 64, 16), line + "\r\n" + line + "\r\n" + line + "\r\n" + line);
    EXPECT_EQ(hexView("0A1B2C", 6, 4), "0A 1B\r\n2C");
    EXPECT_EQ(hexView("0A1B", 4, 4), "0A 1B");
    EXPECT_EQ(hexView("0A1B2C3D", 8, 32), "0A 1B 2C 3D");
}

// The stated length must be the text's own: 63 or 65 digits for 64 give an empty view, not a cut
// or partial one, and so does a null pointer.
TEST(HexView, EmptyUnlessExactlyTheLength)
{
    EXPECT_EQ(hexView(nullptr, 64, 16), "");
    EXPECT_EQ(hexView(std::string(63, 'A').c_str(), 64, 16), "");
    EXPECT_EQ(hexView(std::string(65, 'A').c_str(), 64, 16), "");
    EXPECT_EQ(hexView("", 0, 16), "");
}

// A point with nothing after it gives an empty text, while a version without a point gives a dash.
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
    // Names are compared exactly, so a capital letter or a trailing space makes a different type.
    for (const char* type : {"ccom", "CryptoPro", "cryptopro ", "", "messagepro", "rutoken"})
        EXPECT_FALSE(control_panel::isCspCryptoType(type)) << type;
    // Pins both ends of the list, so reordering it can fail here.
    EXPECT_EQ(control_panel::ALLOWED_CRYPTO.front(), "zuvovi");
    EXPECT_EQ(control_panel::ALLOWED_CRYPTO.back(), "messagepro");
}

} // namespace

namespace
{

// What the panel's key-management operations take from a crypto type: device, file store, store kept
// as a client property, renaming, raw signing, and the key-store type its stores are listed under.
struct CryptoTypeCase {
    const char* type;
    bool hw, file, clientProperty, rename, rawSign;
    // The test's own mark for a type absent from the map.
    int keyStoreType; // -1: not listed
};

TEST(CryptoTypePredicates, Table)
{
    // The last three rows are names that get no special treatment: renaming and raw signing are
    // still allowed for them, so those two predicates refuse particular types, while the first
    // three accept particular ones.
    const CryptoTypeCase cases[] = {
        {"zuvovi", true, false, false, true, true, 0},       {"pelmo2key", true, false, false, true, true, 0},
        {"rutoken_2100", true, false, false, true, true, 0}, {"jacarta_2", true, false, false, true, true, 0},
        {"itoken", true, false, false, true, true, -1},      {"omt", true, false, false, false, true, 3},
        {"ccom", false, true, true, true, true, 1},          {"ccom33_40_41", false, true, true, true, true, 1},
        {"cryptopro", false, false, false, false, true, 2},  {"signalcom", false, false, false, false, true, 4},
        {"vipnet", false, false, false, false, true, 8},     {"messagepro", false, false, true, false, false, 6},
        {"std", false, false, false, true, true, -1},        {"", false, false, false, true, true, -1},
        {"rutoken ", false, false, false, true, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(control_panel::isHwCryptoType(c.type), c.hw);
        EXPECT_EQ(control_panel::isFileCryptoType(c.type), c.file);
        EXPECT_EQ(control_panel::isCryptoTypeUsingClientProperty(c.type), c.clientProperty);
        EXPECT_EQ(control_panel::isRenameSupported(c.type), c.rename);
        EXPECT_EQ(control_panel::isRawSignSupported(c.type), c.rawSign);
        const auto found = control_panel::KEYSTORE_TYPE_BY_CRYPTO.find(c.type);
        EXPECT_EQ(found == control_panel::KEYSTORE_TYPE_BY_CRYPTO.end() ? -1 : found->second, c.keyStoreType);
    }
    // every type the panel asks about has its key-store type
    for (const auto type : control_panel::ALLOWED_CRYPTO)
        EXPECT_EQ(control_panel::KEYSTORE_TYPE_BY_CRYPTO.count(type), 1u) << type;
    // With each allowed type found above, equal sizes mean that the map has no further keys, as
    // long as the list repeats none.
    EXPECT_EQ(control_panel::KEYSTORE_TYPE_BY_CRYPTO.size(), control_panel::ALLOWED_CRYPTO.size());
}

} // namespace
