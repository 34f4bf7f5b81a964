/*
 * Checks how a PKCS#11 key record is built, both for a new key and from record data read off a
 * token, and how it is recovered from a base pointer. The tests share one record and one code
 * table, so differences between their results come from the constructor arguments.
 */
#include "pkcs11/keys/Pkcs11KeyRecord.h"

#include "pki/algorithms/Gost3410Params.h"
#include "pki/testing/HexBytes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

const ParamCodeMap CODES{{1, crypto_pro_param::B}, {2, crypto_pro_param::A}, {3, crypto_pro_param::C}};
// The tests read this as system id 0x1234, external id 1 and parameter code 3, which CODES maps to
// set C; the alias comes from the bytes after the code.
const ByteVector RECORD = hexBytes("12340000000000000001 03 C3BC20E4B6");

TEST(Pkcs11KeyRecord, OneByteIdComesFromTheFullKeyId)
{
    struct Case {
        const char* keyId;
        std::uint8_t oneByteId;
    };
    // The short id is the last byte of the full one: 0000012C gives 0x2C and 0102 gives 0x02. An
    // empty id gives 0 and does not throw.
    for (const Case& c : {Case{"0000012C", 0x2C}, Case{"", 0}, Case{"7F", 0x7F}, Case{"0102", 0x02}}) {
        SCOPED_TRACE(c.keyId);
        const ByteVector keyId = hexBytes(c.keyId);
        const pkcs11::KeyRecord newKey("Key", 0x0102, GOST_R_3410_2001, crypto_pro_param::A, CODES, "rutoken_2",
                                       keyId);
        EXPECT_EQ(newKey.keyId(), keyId);
        EXPECT_EQ(newKey.id(), c.oneByteId);
        EXPECT_EQ(newKey.externalId(), 0u);
        EXPECT_EQ(newKey.systemId(), 0x0102);
        const pkcs11::KeyRecord readKey(keyId, RECORD, CODES, "rutoken_2", true, false);
        EXPECT_EQ(readKey.keyId(), keyId);
        EXPECT_EQ(readKey.id(), c.oneByteId);
    }
}

TEST(Pkcs11KeyRecord, ReadKeyTakesTheRecordAndTheFlags)
{
    const pkcs11::KeyRecord key(hexBytes("0A0B"), RECORD, CODES, "zuvovi", true, true);
    EXPECT_EQ(key.alias(), "Генеральный директор");
    EXPECT_EQ(key.systemId(), 0x1234);
    EXPECT_EQ(key.externalId(), 1u);
    EXPECT_EQ(key.algParamsOid(), crypto_pro_param::C);
    EXPECT_EQ(key.cryptoType(), "zuvovi");
    EXPECT_TRUE(key.hasPassword());
    EXPECT_TRUE(key.isChangeable());

    // The record data is the same as above, so the missing password can only come from the
    // constructor argument.
    const pkcs11::KeyRecord withoutPassword(hexBytes("0A0B"), RECORD, CODES, "zuvovi", false, false);
    EXPECT_FALSE(withoutPassword.hasPassword());
    EXPECT_FALSE(withoutPassword.isChangeable());
}

TEST(Pkcs11KeyRecord, BaseFailuresPropagate)
{
    // Three bytes end before the system id and external id are complete.
    EXPECT_THROW(pkcs11::KeyRecord(hexBytes("01"), hexBytes("0000 00"), CODES, "x", true, true),
                 std::invalid_argument);
}

TEST(Pkcs11KeyRecord, KeyCastsBackOnlyPkcs11Records)
{
    std::shared_ptr<KeyRecord> held =
        std::make_shared<pkcs11::KeyRecord>(hexBytes("0000012C"), RECORD, CODES, "rutoken_2", true, false);
    std::shared_ptr<pkcs11::KeyRecord> back = pkcs11::key(held);
    EXPECT_EQ(back.get(), held.get());
    EXPECT_EQ(back->keyId(), hexBytes("0000012C"));
    held.reset();
    EXPECT_EQ(back->id(), 0x2C); // the cast shares ownership

    const auto expectRefused = [](const std::shared_ptr<KeyRecord>& record) {
        try {
            pkcs11::key(record);
            FAIL() << "accepted";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "not pkcs11 key");
        }
    };
    // This record has the same static type as the accepted one, so only its run-time type can get
    // it refused.
    expectRefused(std::make_shared<TokenKeyRecord>(7, RECORD, CODES, "rutoken", false));
    expectRefused(nullptr);
}

} // namespace
