/*
 * Fixes the byte layout of MetaInfoContainer, which matters because containers stay on tokens and
 * must remain readable. The cases cover a new container, input that is not a container, and each
 * field's position and limits.
 */
#include "provider/keys/MetaInfoContainer.h"
#include "base/json/Base64.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

// The size must be at least 4 to hold the magic. The non-zero filler makes kept bytes differ from
// those of a fresh container.
ByteVector withMagic(std::size_t size)
{
    ByteVector bytes(size, 0x5A);
    std::copy(MetaInfoContainer::MAGIC.begin(), MetaInfoContainer::MAGIC.end(), bytes.begin());
    return bytes;
}

TEST(MetaInfoContainer, LayoutOfANewContainer)
{
    // Written as plain numbers so that a changed constant fails here; the last one is 6 + 32 = 38.
    EXPECT_EQ(MetaInfoContainer::MAX_TRIES_OFFSET, 4u);
    EXPECT_EQ(MetaInfoContainer::FAILED_TRIES_OFFSET, 5u);
    EXPECT_EQ(MetaInfoContainer::KEYPASS_HASH_OFFSET, 6u);
    EXPECT_EQ(MetaInfoContainer::CRYPTO_TYPE_OFFSET, 38u);
    MetaInfoContainer container;
    ByteVector expected(64, 0);
    expected[0] = 'p', expected[1] = 'e', expected[2] = 'm', expected[3] = 'f';
    EXPECT_EQ(container.data(), expected);
    EXPECT_FALSE(container.hasPass());
    EXPECT_EQ(container.cryptoType(), "ccom33");
    EXPECT_TRUE(container.payload().empty());
    const ByteVector base64 = container.base64();
    // 64 bytes make 22 groups of three, the last one padded, and 22 * 4 = 88 characters.
    EXPECT_EQ(base64.size(), 88u);
    EXPECT_EQ(MetaInfoContainer(std::string_view(reinterpret_cast<const char*>(base64.data()), base64.size()),
                                false)
                  .data(),
              container.data());
}

TEST(MetaInfoContainer, ForeignBytes)
{
    // One byte too short with the right magic, long enough without the magic, and empty.
    for (const ByteVector& foreign : {withMagic(63), ByteVector(64, 0), ByteVector()}) {
        EXPECT_THROW(MetaInfoContainer(foreign, false), AccessDenied);
        EXPECT_EQ(MetaInfoContainer(foreign, true).data(), MetaInfoContainer().data());
    }
    const ByteVector own = withMagic(70);
    EXPECT_EQ(MetaInfoContainer(own, false).data(), own); // reserved bytes and payload kept as read
    // 70 bytes less the 64-byte header leave 6.
    EXPECT_EQ(MetaInfoContainer(own, false).payload(), ByteVector(6, 0x5A));
    // Decoding comes before the container check, so allowForeign does not excuse bad Base64.
    EXPECT_THROW(MetaInfoContainer(std::string_view("not base64!"), true), std::invalid_argument);
}

TEST(MetaInfoContainer, FieldsAndPayload)
{
    MetaInfoContainer container;
    container.setPayload(ByteVector(10, 1));
    EXPECT_EQ(container.data().size(), 74u);
    // A new payload replaces the old one, so an empty one leaves just the header.
    container.setPayload({});
    EXPECT_EQ(container.data().size(), 64u);
    // A non-zero limit is what counts as having a password; no hash has been set yet.
    container.setMaxTries(3);
    EXPECT_TRUE(container.hasPass());
    EXPECT_EQ(container.failedTries(), 0);
    container.setFailedTries(2);
    EXPECT_EQ(container.data()[5], 2);

    const ByteVector hash(32, 0xAB);
    container.setPassHash(hash);
    EXPECT_EQ(container.passHash(), hash);
    // One byte under and one over the required length; the stored hash must survive both attempts.
    EXPECT_THROW(container.setPassHash(ByteVector(31, 1)), std::invalid_argument);
    EXPECT_THROW(container.setPassHash(ByteVector(33, 1)), std::invalid_argument);
    EXPECT_EQ(container.passHash(), hash);

    container.setCryptoType("ccom341");
    // The third type in the list has index 2, stored at offset 38.
    EXPECT_EQ(container.data()[38], 2);
    EXPECT_EQ(container.cryptoType(), "ccom341");
    EXPECT_THROW(container.setCryptoType("ccom"), UnsupportedCryptoType);
    EXPECT_THROW(container.setCryptoType("itoken"), UnknownCryptoType);
    EXPECT_EQ(container.cryptoType(), "ccom341");
    ByteVector bytes = container.data();
    // 3 is the first index past the list. The constructor accepts it, as it tests only size and
    // magic; the error comes when the type is read.
    bytes[38] = 3;
    EXPECT_THROW(MetaInfoContainer(bytes, false).cryptoType(), UnknownCryptoType);
}

} // namespace
