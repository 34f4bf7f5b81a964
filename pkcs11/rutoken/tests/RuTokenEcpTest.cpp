/*
 * Checks how RuToken2 and RuToken2100 turn a token's serial, PIN state and digests into the values
 * the provider reports. The serial test works on a bare CK_TOKEN_INFO; the others insert a
 * simulated card through the fixture, open a token by reader name and compare its answers with
 * literals, the card's own counter or the openssl command's output. Tests that keep the card
 * pointer change its state between calls, so an expectation there depends on the steps before it.
 */
#include "pkcs11/rutoken/RuToken2.h"
#include "pkcs11/rutoken/RuTokenView.h"
#include "pkcs11/rutoken/tests/RutokenFixture.h"

#include "pki/algorithms/AlgorithmId.h"
#include "provider/errors/ProviderErrors.h"

#include <cstring>
#include <stdexcept>

namespace rutoken_test
{
namespace
{

// Fills the field as PKCS#11 lays it out, padded with blanks and without a terminating null. A
// longer string is cut to the field's size.
CK_TOKEN_INFO withSerial(const std::string& serial)
{
    CK_TOKEN_INFO info{};
    std::memset(info.serialNumber, ' ', sizeof info.serialNumber);
    std::memcpy(info.serialNumber, serial.data(), std::min(serial.size(), sizeof info.serialNumber));
    return info;
}

TEST(RutokenSerial, SerialFieldGivesBytesAndStoreId)
{
    struct Case {
        const char* field;
        ByteVector bytes;
        const char* id;
    };
    // The id is the bytes read as one big-endian number, padded to ten digits: 0x0A1B2C3D is
    // 169552957, giving "0169552957". An odd digit count gets a leading zero digit, so "A1B2C3D"
    // starts with 0x0A.
    const Case cases[] = {
        {"0A1B2C3D", {0x0A, 0x1B, 0x2C, 0x3D}, "0169552957"},
        {"FFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {"A1B2C3D", {0x0A, 0x1B, 0x2C, 0x3D}, "0169552957"},
        {"  0a1b2c3d  ", {0x0A, 0x1B, 0x2C, 0x3D}, "0169552957"},
        // Fewer than four bytes: the number of the bytes present.
        {"ABCD", {0xAB, 0xCD}, "0000043981"},
        {"", {}, "0000000000"},
    };
    for (const Case& c : cases) {
        const ByteVector bytes = RuTokenEcp::serialData(withSerial(c.field));
        EXPECT_EQ(bytes, c.bytes) << c.field;
        EXPECT_EQ(rutokenStoreId(bytes), c.id) << c.field;
    }
    // With more than four bytes only the first four count, so 0x99 and 0x98 leave the id
    // unchanged.
    EXPECT_EQ(rutokenStoreId({0x0A, 0x1B, 0x2C, 0x3D, 0x99, 0x98}), "0169552957");
    EXPECT_THROW(RuTokenEcp::serialData(withSerial("0A1B2C3X")), std::invalid_argument);
}

class RuTokenEcpTest : public RutokenFixture
{
};

TEST_F(RuTokenEcpTest, TokenReportsIdSerialAndDeviceInformation)
{
    insert(READER, ecp2Options());
    RuToken2 token(READER);
    EXPECT_EQ(token.id(), "0169552957");
    EXPECT_EQ(token.pkcs11Serial(), "0A1B2C3D");
    EXPECT_EQ(token.cryptoType(), "rutoken_2");
    EXPECT_EQ(token.chipType(), "RUTOKEN_ECP_2");
    EXPECT_EQ(token.package(), 401);
    EXPECT_TRUE(token.hasPinCode());
    // The qualified call skips virtual dispatch and runs the KeyStore version itself.
    EXPECT_TRUE(token.KeyStore::isUserPinDefault());
    EXPECT_FALSE(token.isUserPinBlocked());
}

TEST_F(RuTokenEcpTest, The2100VariantDiffersOnlyInDeviceInformation)
{
    insert(READER, ecp2Options(true));
    RuToken2100 token(READER);
    EXPECT_EQ(token.cryptoType(), "rutoken_2100");
    EXPECT_EQ(token.chipType(), "RUTOKEN_ECP_2");
    EXPECT_EQ(token.package(), 402);
    EXPECT_EQ(token.id(), "0169552957");
}

TEST_F(RuTokenEcpTest, DefaultPinStateIsTheOwnTokens)
{
    auto options = ecp2Options();
    insert(READER, options);
    // A different serial tells the two tokens apart: its last four bytes, 0x11223344, give the id
    // 287454020.
    options.serial = {0, 0, 0, 2, 0x11, 0x22, 0x33, 0x44};
    options.pin_changed = true;
    insert(SECOND_READER, options);
    RuToken2 first(READER);
    RuToken2 second(SECOND_READER);
    EXPECT_TRUE(first.isUserPinDefault());
    EXPECT_FALSE(second.isUserPinDefault());
    EXPECT_EQ(second.id(), "0287454020");
    EXPECT_FALSE(second.KeyStore::isUserPinDefault());
    // Gone from the library: no slot answers for it.
    pcsc_fake::remove_card(SECOND_READER);
    // TearDown removes the card of each reader in this map, so the entry goes together with the
    // card already removed.
    cards.erase(SECOND_READER);
    try {
        second.isUserPinDefault();
        FAIL() << "found a token that is gone";
    } catch (const DeviceNotFound& error) {
        EXPECT_EQ(error.serial(), "");
    }
}

TEST_F(RuTokenEcpTest, PinTriesFromTheCard)
{
    auto card = insert(READER, ecp2Options());
    RuToken2 token(READER);
    // Not verified, untouched counter: the card answers 63CA.
    EXPECT_EQ(token.pinTries(), 10);
    card->pin().tries = 2;
    EXPECT_EQ(token.pinTries(), 2);
    card->tries_query_answers_ok = true;
    card->pin().verified = true;
    // An OK answer carries no count; pinTries() then gives 16, which no 63Cx answer can, since x
    // stops at 15.
    EXPECT_EQ(token.pinTries(), 16);
    card->tries_query_answers_ok = false;
    card->pin().verified = false;
    card->pin().tries = 0;
    EXPECT_THROW(token.pinTries(), PinBlocked);
}

TEST_F(RuTokenEcpTest, PinsGoAsWindows1251Bytes)
{
    insert(READER, ecp2Options());
    RuToken2 token(READER);
    EXPECT_EQ(token.makePasswordHash(L"Ab1"), (ByteVector{'A', 'b', '1'}));
    // Cyrillic letters become one byte apiece: U+0416 gives 0xC6 and U+044F gives 0xFF. U+4E2D on
    // the next line has no place in the code page and becomes '?'.
    EXPECT_EQ(token.makePasswordHash(L"\x0416\x044f"), (ByteVector{0xC6, 0xFF}));
    EXPECT_EQ(token.makePasswordHash(L"\x4e2d"), (ByteVector{'?'}));
}

TEST_F(RuTokenEcpTest, WrongPinSpendsOneTryAndReportsWhatIsLeft)
{
    auto card = insert(READER, ecp2Options());
    RuToken2 token(READER);
    try {
        token.setPin(L"00000000");
        FAIL() << "a wrong PIN logged in";
    } catch (const InvalidPassword& error) {
        EXPECT_EQ(error.tries(), 9);
    }
    EXPECT_EQ(card->pin().tries, 9);
    token.setPin(PIN);
    EXPECT_EQ(card->pin().tries, 10);
    card->pin().tries = 1;
    // The login above left the PIN verified, and clearing that logs the card out. With one try
    // left the wrong PIN uses it up, so the error is PinBlocked instead of InvalidPassword.
    card->pin().verified = false;
    EXPECT_THROW(token.setPin(L"00000000"), PinBlocked);
}

TEST_F(RuTokenEcpTest, HashesThroughItsLibraryEqualOpenssl)
{
    insert(READER, ecp2Options());
    RuToken2 token(READER);
    const ByteVector data(1000, 0x61);
    openssl_cli::writeFile(path("data"), data);
    struct Case {
        AlgorithmId algorithm;
        const char* digest;
    };
    for (const Case& c : {Case{GOST_R_3411_2012_256, "md_gost12_256"}, Case{GOST_R_3411_2012_512, "md_gost12_512"},
                          Case{SHA256, "sha256"}, Case{GOST_R_3411_1994, "md_gost94"}}) {
        openssl("dgst -engine gost -" + std::string(c.digest) + " -binary -out " + path("hash") + " " + path("data"));
        // Of the four algorithms only GOST R 34.11-94 depends on a parameter set, yet the same one
        // is passed for all of them.
        EXPECT_EQ(token.digest(data, c.algorithm, ENDIAN_0, gost3411::CRYPTOPRO_PARAM_SET.toString()),
                  openssl_cli::readFile(path("hash")))
            << c.digest;
    }
}

} // namespace
} // namespace rutoken_test
