/*
 * Checks the packing of key documents: packData() writes a gzip member with a fixed header,
 * unpackData() takes only that form, and checkXmlIntegrity() guards both directions. Unsound input
 * gives an empty result, not an exception.
 */
#include "devices/pelmo2key/KeysInfoPacking.h"

#include "base/archive/Gzip.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using keysinfo::checkXmlIntegrity;
using keysinfo::packData;
using keysinfo::unpackData;

TEST(KeysInfoPacking, IntegrityTestOfTags)
{
    // The test only balances tags and is no XML parser: a slash inside an attribute value or an
    // XML declaration fails it, while text after the last tag passes.
    const std::pair<const char*, bool> cases[] = {
        {"<a><b/></a>", true},
        {"<a>", false},
        {"<a x=\"1/2\"></a>", false},
        {"", false},
        {"<a></a>trailing text", true},
        {"<?xml version=\"1.0\"?><a></a>", false},
        {"<a><b></b></a>", true},
        {"<a></a></a>", false},
        {"<a>>", false},
        {"<a<b>", false},
        {"<a/ >", false},
        {"text only", false},
        {"<Keys><K ALIAS=\"x\"><System ID=\"1\"/></K></Keys>", true},
    };
    for (const auto& [text, passes] : cases)
        EXPECT_EQ(checkXmlIntegrity(text), passes) << text;
}

TEST(KeysInfoPacking, FixedHeaderAndRoundTrip)
{
    const std::string text = "<Keys><K ALIAS=\"x\"/></Keys>";
    const ByteVector packed = packData(text);
    // Ten bytes of gzip header and eight of trailer are 18, so more means there is compressed
    // data.
    ASSERT_GT(packed.size(), 18u);
    EXPECT_EQ(ByteVector(packed.begin(), packed.begin() + 10),
              (ByteVector{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // Unpacking leaves a zero byte at the end of the text.
    EXPECT_EQ(unpackData(packed), text + std::string(1, '\0'));

    EXPECT_TRUE(packData("").empty());
    EXPECT_TRUE(packData("<a>").empty());

    auto otherSystem = packed;
    otherSystem[9] = 0x03;
    EXPECT_EQ(unpackData(otherSystem), "");
    EXPECT_EQ(unpackData(ByteVector(packed.begin(), packed.begin() + 9)), "");
    EXPECT_EQ(unpackData({}), "");
    // Cut short by an interrupted write, or damaged: read as nothing, never an exception.
    EXPECT_EQ(unpackData(ByteVector(packed.begin(), packed.end() - 12)), "");
    auto damaged = packed;
    damaged[12] ^= 0xFF;
    EXPECT_EQ(unpackData(damaged), "");
    // A sound gzip member whose text fails the tag test.
    const std::string open = "<a>";
    auto unsound = gzip::deflateBuffer(ByteVector(open.begin(), open.end()));
    // Zeroes the header fields that unpackData() compares, so only the tag test can refuse it.
    std::fill(unsound.begin() + 4, unsound.begin() + 10, 0x00);
    EXPECT_EQ(unpackData(unsound), "");
}

} // namespace
