#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modcrypto/common.h"

namespace {

TEST(SecureEqual, EveryByteCountsAndOnlyEqualBuffersMatch)
{
    const std::vector<uint8_t> tag = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    EXPECT_EQ(secure_equal(tag.data(), tag.data(), tag.size()), 1);
    std::vector<uint8_t> copy = tag;
    EXPECT_EQ(secure_equal(tag.data(), copy.data(), copy.size()), 1);
    for (size_t i = 0; i < tag.size(); i++) {
        for (uint8_t bit = 1; bit != 0; bit = static_cast<uint8_t>(bit << 1)) {
            std::vector<uint8_t> changed = tag;
            changed[i] ^= bit;
            EXPECT_EQ(secure_equal(tag.data(), changed.data(), changed.size()), 0) << i << " " << int(bit);
        }
    }
    // Nothing to compare is equal; a shorter length compares only the bytes it names.
    EXPECT_EQ(secure_equal(tag.data(), nullptr, 0), 1);
    copy.back() ^= 0xFF;
    EXPECT_EQ(secure_equal(tag.data(), copy.data(), copy.size() - 1), 1);
}

} // namespace
