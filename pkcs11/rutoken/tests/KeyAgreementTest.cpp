// The key agreement parameter and the content-key wrapping of the Rutoken ECP 2.0 over the scripted
// module, whose record shows what reached the module.
#include "pkcs11/rutoken/Rutoken2KeyAgreement.h"

#include "pkcs11/binding/Pkcs11.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/p11script/script_handle.h"

#include <gtest/gtest.h>

namespace
{

// The UKM is a fixed run of eight different bytes, so a replaced or reordered UKM shows in a
// comparison. Calling this again gives an equal value to compare an untouched info with.
EncryptionInfo preparedInfo()
{
    return EncryptionInfo{ByteVector(32, 0), ByteVector(4, 0), ObjectIdentifier("1.2.643.7.1.2.5.1.1"),
                          ByteVector{1, 2, 3, 4, 5, 6, 7, 8}};
}

TEST(DeriveParams, LayoutOfKdfPeerKeyAndUkm)
{
    ByteVector peer(64);
    for (std::size_t i = 0; i < peer.size(); ++i)
        peer[i] = static_cast<std::uint8_t>(i);
    EncryptionInfo info = preparedInfo();
    const ByteVector params = rutoken2::deriveParams(info, peer, false);
    // 4 bytes of KDF number, 4 of key length, 64 of key, 4 of UKM length and 8 of UKM.
    ASSERT_EQ(params.size(), 84u);
    // The length 64 is 0x40 with its low byte first; a big-endian writer would fail here.
    ByteVector expected{0x09, 0, 0, 0, 0x40, 0, 0, 0};
    expected.insert(expected.end(), peer.begin(), peer.end());
    expected.insert(expected.end(), {0x08, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(params, expected);
    // The decrypting side needs the sender's UKM, so it must come through unchanged.
    EXPECT_EQ(info.ukm, (ByteVector{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Both calls start from equal infos and the same peer key, so a difference between the results can
// only come from the random UKM.
TEST(DeriveParams, EncryptingDrawsANewUkmEveryTime)
{
    const ByteVector peer(128, 0x33);
    EncryptionInfo first = preparedInfo();
    EncryptionInfo second = preparedInfo();
    const ByteVector a = rutoken2::deriveParams(first, peer, true);
    const ByteVector b = rutoken2::deriveParams(second, peer, true);
    ASSERT_EQ(first.ukm.size(), 8u);
    EXPECT_NE(first.ukm, preparedInfo().ukm);
    EXPECT_NE(first.ukm, second.ukm);
    ASSERT_EQ(a.size(), 12u + 128u + 8u);
    // The parameter ends with the UKM left in info, which shows that the draw came before the
    // bytes were put together.
    EXPECT_EQ(ByteVector(a.end() - 8, a.end()), first.ukm);
    EXPECT_EQ(ByteVector(b.end() - 8, b.end()), second.ukm);
}

// Gives the tests a helper over a scripted module with one slot. The members are destroyed in
// reverse order, so the helper and the module go before the script they run on.
class SessionKey : public ::testing::Test
{
  protected:
    SessionKey() : script(P11SCRIPT_PATH)
    {
        // The slot must exist before the helper opens its session on it.
        slot = script.addSlot("SER1");
        module = Pkcs11::instance(P11SCRIPT_PATH, true);
        helper = std::make_shared<pkcs11::Helper>(module, slot, pkcs11::SessionMode::NoLogin, PinBytes());
    }

    ScriptHandle script;
    CK_SLOT_ID slot = 0;
    std::shared_ptr<Pkcs11> module;
    std::shared_ptr<pkcs11::Helper> helper;
};

TEST_F(SessionKey, WrappedKeySplitsIntoKeyAndMac)
{
    // Bytes A0 to C3 all differ, so a split at the wrong place or a swapped part would be seen.
    ByteVector wrapped(36);
    for (std::size_t i = 0; i < wrapped.size(); ++i)
        wrapped[i] = static_cast<std::uint8_t>(0xA0 + i);
    script.setOutput("C_WrapKey", 36, wrapped);
    EncryptionInfo info = preparedInfo();
    const CK_OBJECT_HANDLE kek = 77;
    const CK_OBJECT_HANDLE contentKey = rutoken2::sessionKey(helper, kek, info, true);
    EXPECT_EQ(info.encryptedKey, ByteVector(wrapped.begin(), wrapped.begin() + 32));
    EXPECT_EQ(info.macKey, ByteVector(wrapped.begin() + 32, wrapped.end()));
    const auto wraps = script.callsOf("C_WrapKey");
    ASSERT_FALSE(wraps.empty());
    // 4644 is 0x1224, the wrapping mechanism, as the script records it in decimal.
    EXPECT_NE(wraps.front().find("mechanism=4644"), std::string::npos) << wraps.front();
    EXPECT_NE(wraps.front().find("wrapping=77 key=" + std::to_string(contentKey)), std::string::npos) << wraps.front();
    // The content key is made by the module: the template gives no value.
    ASSERT_EQ(script.callsOf("C_CreateObject").size(), 1u);
    // Seven is the number of attributes in the content key's template; adding one there changes
    // this count.
    EXPECT_NE(script.callsOf("C_CreateObject").front().find("count=7"), std::string::npos);
}

TEST_F(SessionKey, AWrappedKeyOfAnotherLengthIsRefusedAndLeavesInfoAlone)
{
    // 32 is a key without its MAC, 35 and 37 miss the required 36 by one, and 40 is longer still.
    for (const std::size_t length : {32u, 35u, 37u, 40u}) {
        SCOPED_TRACE(length);
        script.setOutput("C_WrapKey", static_cast<CK_ULONG>(length), ByteVector(length, 0x5C));
        EncryptionInfo info = preparedInfo();
        try {
            rutoken2::sessionKey(helper, 5, info, true);
            FAIL() << "a wrapped key of " << length << " bytes was taken";
        } catch (const pkcs11::Exception& error) {
            EXPECT_EQ(error.code(), 0x112u);
        }
        // Compares the whole info, so a key or MAC written before the length check would fail the
        // test.
        EXPECT_EQ(info, preparedInfo());
    }
}

TEST_F(SessionKey, DecryptingUnwrapsKeyFollowedByMac)
{
    EncryptionInfo info = preparedInfo();
    // The byte 0x11 prints as "11", so 32 of them are the 64 ones expected in the record, with the
    // MAC's digits right behind.
    info.encryptedKey = ByteVector(32, 0x11);
    info.macKey = ByteVector{0x21, 0x22, 0x23, 0x24};
    rutoken2::sessionKey(helper, 9, info, false);
    const auto unwraps = script.callsOf("C_UnwrapKey");
    ASSERT_EQ(unwraps.size(), 1u);
    EXPECT_NE(unwraps.front().find("mechanism=4644 unwrapping=9 wrapped=" + std::string(64, '1') + "21222324"),
              std::string::npos)
        << unwraps.front();
}

} // namespace
