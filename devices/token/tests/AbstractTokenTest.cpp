/*
 * Checks the shared token logic against a recording token and a fake PC/SC layer, with no real
 * card. Most tests run an operation and compare the exact list of device steps, which pins both
 * the order of calls and the clean-up after a failure. Others check what stays in the PIN and
 * password caches, or compare digests with independently computed ones.
 */
#include "devices/token/tests/RecordingToken.h"

#include "crypto/gost/Gost3411.h"
#include "devices/token/TokenGuards.h"
#include "pki/x509/X509.h"
#include "provider/engines/DigestStd.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

namespace
{

using Steps = std::vector<std::string>;

std::shared_ptr<TokenKeyRecord> key(const std::string& alias, std::uint8_t id = 2)
{
    return std::make_shared<TokenKeyRecord>(alias, 7, 0, GOST_R_3410_2001, "1.2.643.2.2.35.2",
                                            ParamCodeMap{{1, "1.2.643.2.2.35.2"}}, id, "pelmo2key");
}

class AbstractTokenTest : public ::testing::Test
{
  protected:
    // The fake reader layer is global, so its transcript and counters are cleared around each
    // test.
    void SetUp() override { pcsc_fake::reset(); }
    void TearDown() override { pcsc_fake::reset(); }

    // A PIN-protected store with a key whose password is cached.
    RecordingToken& ready()
    {
        token.setHasPinCode(true);
        token.setCachedPin(L"1234");
        token.setCachedPassword("k", L"pw");
        token.addKeyRecord(record);
        return token;
    }

    RecordingToken token;
    std::shared_ptr<TokenKeyRecord> record = key("k");
};

TEST_F(AbstractTokenTest, SessionRefusesAMissingPinBeforeTheDevice)
{
    token.setHasPinCode(true);
    EXPECT_THROW(TokenSession(&token, L""), PinLengthRange);
    // Braces matter here: with parentheses this would declare a variable instead of building a
    // session.
    EXPECT_THROW(TokenSession{&token}, PinRequired);
    EXPECT_THROW(token.sign(*record, {{1}}, false), PinRequired);
    EXPECT_THROW(token.updateKeysInfo(), PinRequired);
    // Not even a logout is recorded, because the PIN checks throw before login is attempted.
    EXPECT_TRUE(token.steps.empty());
    EXPECT_TRUE(pcsc_fake::transcript().empty());

    // A store without a PIN code logs in with none.
    token.setHasPinCode(false);
    {
        TokenSession session(&token);
    }
    EXPECT_EQ(token.steps, (Steps{"login ", "logout"}));
    // Null guards do nothing.
    TokenSession none(nullptr);
    TokenEnvironment noEnvironment(nullptr, 1, false);
    TokenConnection noConnection(nullptr);
}

TEST_F(AbstractTokenTest, FailedLoginLogsOutAndIsNotCached)
{
    token.setHasPinCode(true);
    token.setCachedPin(L"0000");
    token.failAt = "login";
    // The cached 0000 is deleted before 9999 is tried, so the failure below leaves no PIN at all
    // rather than the old one.
    EXPECT_THROW(token.setPin(L"9999"), DeviceError);
    EXPECT_EQ(token.steps, (Steps{"login 9999", "logout"}));
    EXPECT_THROW(token.getCachedPin(), PinRequired);
    token.failAt.clear();
    token.setPin(L"9999");
    EXPECT_EQ(std::wstring(token.getCachedPin().view()), L"9999");
}

TEST_F(AbstractTokenTest, SignHashesFirstThenSignsEachItemInOneEnvironment)
{
    ready();
    // The empty third item is still hashed and signed, giving three signatures.
    const std::vector<ByteVector> data{{'a'}, {'b', 'c'}, {}};
    const auto signatures = token.sign(*record, data, false);
    const auto hashes = token.computeHash(data, GOST_R_3411_1994, false);
    ASSERT_EQ(signatures.size(), 3u);
    // A 32-byte hash written twice is 64 bytes, the length the signing code demands for this key.
    for (std::size_t i = 0; i < hashes.size(); ++i) { // the recording device signs a hash as itself, twice
        ByteVector twice = hashes[i];
        twice.insert(twice.end(), hashes[i].begin(), hashes[i].end());
        EXPECT_EQ(signatures[i], twice);
    }
    // One login and one environment serve all three items, and the environment is restored before
    // logout.
    EXPECT_EQ(token.steps, (Steps{"login 1234", "setKey", "setSecurityEnvironment 2 sign", "setHashType host",
                                  "signHash", "signHash", "signHash", "restoreEnvironment", "logout"}));
    // The core's byte order for GOST, CryptoPro S-boxes when the flag is false, test ones when true.
    DigestStd std;
    EXPECT_EQ(hashes[1], std.digest({'b', 'c'}, GOST_R_3411_1994, ENDIAN_1, "1.2.643.2.2.30.1"));
    EXPECT_EQ(token.computeHash({{'b', 'c'}}, GOST_R_3411_1994, true)[0],
              std.digest({'b', 'c'}, GOST_R_3411_1994, ENDIAN_1, "1.2.643.2.2.30.0"));
    // SHA-256 takes the other byte order and no parameter set.
    EXPECT_EQ(token.computeHash({{'x'}}, SHA256, false)[0], std.digest({'x'}, SHA256, ENDIAN_0, ""));
}

TEST_F(AbstractTokenTest, FailuresStillRestoreTheEnvironmentAndLogOut)
{
    ready();
    token.failAt = "signHash";
    // The first signHash passes and the second throws, so the third item is never sent.
    token.failOnCall = 2;
    EXPECT_THROW(token.sign(*record, {{1}, {2}, {3}}, false), DeviceError);
    EXPECT_EQ(token.steps, (Steps{"login 1234", "setKey", "setSecurityEnvironment 2 sign", "setHashType host",
                                  "signHash", "signHash", "restoreEnvironment", "logout"}));

    token.steps.clear();
    token.failAt = "setSecurityEnvironment";
    // The counter reached zero in the first half and must be set again, or the next failure would
    // not fire.
    token.failOnCall = 1;
    EXPECT_THROW(token.cmsSign(*record, {pkcs9::Attributes()}, false), DeviceError);
    // The environment is restored although setting it failed: its guard's constructor does that,
    // while the session's destructor logs out.
    EXPECT_EQ(token.steps, (Steps{"login 1234", "setKey", "setSecurityEnvironment 2 sign",
                                  "restoreEnvironment", "logout"}));

    // Without a cached key password nothing past the login runs.
    token.steps.clear();
    token.failAt.clear();
    token.deleteCachedPassword("k");
    EXPECT_THROW(token.sign(*record, {{1}}, false), PasswordRequired);
    // The missing password is noticed after login but before setKey, so only the session is
    // undone.
    EXPECT_EQ(token.steps, (Steps{"login 1234", "logout"}));
}

TEST_F(AbstractTokenTest, KeyOperationsRunInsideOneSession)
{
    ready();
    token.createNewKey("new", 3, GOST_R_3410_2001, "1.2.643.2.2.35.2", "ignored", L"pw2");
    token.setKeyExternalId(*record, 99);
    token.changeKeyPass(*record, L"pw3");
    token.changeKeyAlias(*record, " renamed ");
    // Four operations give four separate sessions. Changing the password neither writes the record
    // nor refreshes the key list; the other three do both.
    EXPECT_EQ(token.steps,
              (Steps{"login 1234", "generateKeyPair", "writeKeyRecord new", "updateKeysInfoImpl", "logout",
                     "login 1234", "verifyPassword", "writeKeyRecord k", "updateKeysInfoImpl", "logout",
                     "login 1234", "verifyPassword", "changePassword", "logout", "login 1234",
                     "verifyPassword", "writeKeyRecord renamed", "updateKeysInfoImpl", "logout"}));
    // The password followed the key: pw became pw3 under k, then moved to the new alias, leaving
    // nothing under the old one.
    EXPECT_THROW(token.getCachedPassword("k"), PasswordRequired);
    EXPECT_EQ(std::wstring(token.getCachedPassword(" renamed ").view()), L"pw3");

    token.steps.clear();
    token.failAt = "setKey";
    EXPECT_THROW(token.setKeyPassword(*record, L"wrong"), DeviceError);
    // The entry was deleted before the attempt, so neither the old password nor the wrong one
    // remains.
    EXPECT_THROW(token.getCachedPassword("k"), PasswordRequired);
    EXPECT_EQ(token.steps, (Steps{"login 1234", "setKey", "logout"}));
}

TEST_F(AbstractTokenTest, FindKeyByCertificateRereadsOnce)
{
    ready();
    token.addKeyRecord(key("four", 4));
    // Id 4 is found in the cached list, hence no device steps.
    EXPECT_EQ(token.findKeyByCertificate(getCertIdByKeyId(4), true)->alias(), "four");
    EXPECT_TRUE(token.steps.empty());
    // No record has id 6, so the list is re-read once, and the recorded step adds nothing to it.
    EXPECT_THROW(token.findKeyByCertificate(getCertIdByKeyId(6), true), KeyNotFound);
    EXPECT_EQ(token.steps, (Steps{"login 1234", "updateKeysInfoImpl", "logout"}));
}

TEST_F(AbstractTokenTest, PasswordHashIsTheDigestOfUtf16BigEndian)
{
    const auto expected = [](const ByteVector& utf16) {
        const auto digest = gost3411Digest(utf16);
        // The password hash is the first 8 bytes of the digest.
        return ByteVector(digest.begin(), digest.begin() + 8);
    };
    EXPECT_EQ(token.makePasswordHash(L"abc1"), expected({0x00, 'a', 0x00, 'b', 0x00, 'c', 0x00, '1'}));
    // Each Cyrillic letter takes two bytes, high byte first: U+043F becomes 04 3F.
    EXPECT_EQ(token.makePasswordHash(L"пароль"),
              expected({0x04, 0x3F, 0x04, 0x30, 0x04, 0x40, 0x04, 0x3E, 0x04, 0x3B, 0x04, 0x4C}));
    EXPECT_EQ(token.makePasswordHash(L"").size(), 8u);
}

TEST(CheckDeviceInfo, ReadyAnswers)
{
    // Answers under four bytes are not ready. After a leading A0 a non-zero second or third byte
    // makes the answer ready, while 90 is ready with zeros alone.
    const std::pair<ByteVector, bool> cases[] = {
        {{0xA0, 0x00, 0x00, 0x00}, false},
        {{0xA0, 0x00, 0x01, 0x00}, true},
        {{0x01, 0x02, 0x03}, false},
        {{0x90, 0x00, 0x00, 0x00}, true},
        {{}, false},
        {{0xA0, 0x01, 0x00, 0x00}, true},
    };
    for (const auto& [info, ready] : cases)
        EXPECT_EQ(checkDeviceInfo(info), ready);
}

TEST_F(AbstractTokenTest, NoCardInTheReader)
{
    // The probe fails: the cache goes, the failure is reported.
    ready();
    // After a reset the fake has no card, so connecting fails and the cached PIN is cleared.
    EXPECT_THROW(token.isPinSet(), DeviceNotFound);
    EXPECT_THROW(token.getCachedPin(), PinRequired);
    EXPECT_THROW(token.writeKeyInfoFile(FileName(0xC0, 2), {1}), FunctionNotImplemented);
}

TEST_F(AbstractTokenTest, CryptoProContainerOnlyOnItsPackages)
{
    // The list leaves out 3 and 201, the two accepted packages.
    for (const PACKAGE package : {1, 2, 4, 5, 6, 11, 14}) {
        token.setDeviceInfo({"pelmo2key", "ST19", package});
        EXPECT_THROW(token.createCryptoProContainer(), InvalidTokenCPC) << package;
    }
    // No reconnect and an empty transcript show that the refusal comes before the connection.
    EXPECT_EQ(pcsc_fake::counters().reconnects, 0);
    EXPECT_TRUE(pcsc_fake::transcript().empty());
}

} // namespace
