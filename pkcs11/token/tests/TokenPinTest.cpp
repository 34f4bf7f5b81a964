// PIN handling of a PKCS#11 token over the system's own module with a simulated token.
#include "pkcs11/token/tests/TokenFixture.h"

namespace
{

using token_test::TokenFixture;
using token_test::wide;

// Checks how the token store handles PINs: counting wrong tries, opening and dropping sessions,
// changing and initialising the PIN, and finding the slot by reader name. Each test starts with a
// newly inserted simulated token and the user PIN cached, so a blocked or changed PIN does not
// reach the next test. A successful login shows as a non-null pkcs11Helper(), and logout clears
// it. Calls that take no PIN, such as updateKeysInfo, depend on the cached one.
TEST_P(TokenFixture, WrongPinsCountDownToBlocked)
{
    int previous = token->pinTries();
    // The count has to pass through 2 on its way down, so it must start higher. From 3, for
    // example, the wrong logins report 2, then 1, and the next one throws PinBlocked instead of
    // reporting 0.
    ASSERT_GT(previous, 2);
    bool sawTwo = false;
    for (;;) {
        try {
            token->login(L"00000000");
            // FAIL returns from the test, so a wrong PIN that is accepted cannot keep the endless
            // loop running.
            FAIL() << "a wrong PIN logged in";
        } catch (const InvalidPassword& error) {
            EXPECT_EQ(error.tries(), previous - 1);
            EXPECT_EQ(error.tries(), token->pinTries());
            sawTwo = sawTwo || error.tries() == 2;
            previous = error.tries();
            EXPECT_FALSE(token->pkcs11Helper());
        } catch (const PinBlocked&) {
            EXPECT_EQ(previous, 1);
            break;
        }
    }
    EXPECT_TRUE(sawTwo);
    EXPECT_EQ(token->pinTries(), 0);
}

TEST_P(TokenFixture, RightPinOpensASessionAndLogoutDropsIt)
{
    token->login(wide(didavo_sim::USER_PIN));
    ASSERT_TRUE(token->pkcs11Helper());
    EXPECT_EQ(token->pkcs11Helper()->session().first, pkcs11::SessionMode::User);
    // Held to compare identity: after the failed second login the store must still have this very
    // helper, not a new one.
    const auto first = token->pkcs11Helper();
    // A failed login (the token is logged in already) leaves the session that was open.
    EXPECT_THROW(token->login(wide(didavo_sim::USER_PIN)), pkcs11::Exception);
    EXPECT_EQ(token->pkcs11Helper(), first);
    token->logout();
    EXPECT_FALSE(token->pkcs11Helper());
    // A logout without a session must do nothing, as the fixture's teardown logs out whether or
    // not one is open.
    token->logout();
}

TEST_P(TokenFixture, EmptyPinsAreRefusedBeforeTheModule)
{
    const int tries = token->pinTries();
    EXPECT_THROW(token->login(L""), PinLengthRange);
    EXPECT_THROW(token->initPin(L"", L"12345678"), PinLengthRange);
    EXPECT_THROW(token->initPin(wide(didavo_sim::SO_PIN), L""), PinLengthRange);
    EXPECT_FALSE(token->pkcs11Helper());
    // An unchanged count shows that none of the refused calls used up a try.
    EXPECT_EQ(token->pinTries(), tries);
    // No PIN cached: the token session stops before the module.
    token->deleteCachedPin();
    EXPECT_THROW(token->updateKeysInfo(), PinRequired);
}

TEST_P(TokenFixture, ChangedPinLogsInAndTheOldOneNoLonger)
{
    // Only the new PIN is passed. Afterwards no session is open and the cache holds the new PIN,
    // or later operations would spend tries on the old one.
    token->changePin(L"11223344");
    EXPECT_FALSE(token->pkcs11Helper());
    EXPECT_EQ(token->getCachedPin().view(), L"11223344");
    token->login(L"11223344");
    token->logout();
    EXPECT_THROW(token->login(wide(didavo_sim::USER_PIN)), InvalidPassword);
    // The cached new PIN serves the next token session.
    token->updateKeysInfo();
}

TEST_P(TokenFixture, InitPinSetsTheUserPinThroughTheSecurityOfficer)
{
    try {
        // The security officer's PIN authorises this call; the user's current PIN is not given.
        token->initPin(wide(didavo_sim::SO_PIN), L"55667788");
    } catch (const FunctionNotImplemented&) {
        GTEST_SKIP() << "the module lists no C_InitPIN";
    }
    token->login(L"55667788");
    token->logout();
    EXPECT_FALSE(token->pkcs11Helper());
}

TEST_P(TokenFixture, TokenInfoOfAMissingReaderIsDeviceNotFound)
{
    // The token's own class reads its slot when it is made.
    EXPECT_THROW(makeToken("No Such Reader")->tokenInfo(), DeviceNotFound);
    // The token's own reader names its slot.
    const CK_TOKEN_INFO info = token->tokenInfo();
    // The serial field has a fixed width, is padded with blanks and has no terminating zero. It is
    // therefore read by its size, and the id is searched for in it instead of compared for
    // equality.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber)
                  .find(token->id()),
              std::string::npos);
}

} // namespace

namespace
{

TEST_P(TokenFixture, TokenInfoPicksTheSlotOfItsReader)
{
    const char* readers[] = {"Sim Reader 01", "Sim Reader 02"};
    const char marks[] = {'X', 'Y'};
    std::vector<std::shared_ptr<cardsim::VuderCard>> cards;
    for (int i = 0; i < 2; ++i) {
        pcsc_fake::add_reader(readers[i]);
        std::shared_ptr<cardsim::VuderCard> other(cardsim::VuderCard::personalised(
                                                      didavo_sim::referenceOf(didavo_sim::USER_PIN),
                                                      didavo_sim::referenceOf(didavo_sim::SO_PIN))
                                                      .release());
        other->serial = card->serial;
        // Only the third character changes: VDK00123456 becomes VDX00123456 in the first added
        // reader and VDY00123456 in the second. The mark then shows which slot was read.
        other->serial[2] = static_cast<std::uint8_t>(marks[i]);
        pcsc_fake::insert_card(readers[i], other);
        cards.push_back(other);
    }
    std::vector<std::string> serials;
    for (const char* reader : {didavo_sim::READER, readers[0], readers[1]}) {
        const CK_TOKEN_INFO info = makeToken(reader)->tokenInfo();
        serials.emplace_back(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
    }
    EXPECT_NE(serials[0], serials[1]);
    EXPECT_NE(serials[1], serials[2]);
    EXPECT_NE(serials[1].find('X'), std::string::npos) << serials[1];
    EXPECT_NE(serials[2].find('Y'), std::string::npos) << serials[2];
    // The serial selects the slot: a key made through the third reader's token is not on the first.
    const auto third = makeToken(readers[1]);
    // The fixture caches the PIN for its own token only, so this store needs it before it can
    // create a key.
    third->setCachedPin(wide(didavo_sim::USER_PIN));
    third->createNewKey("third", 0, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, crypto_pro_param::A, "zuvovi",
                        L"pw");
    EXPECT_EQ(third->getKeys().size(), 1u);
    token->updateKeysInfo();
    EXPECT_TRUE(token->getKeys().empty());
    for (const char* reader : readers)
        pcsc_fake::remove_card(reader);
}

} // namespace

// The tests here use the fixture directly as their suite, so it is the fixture's own name that is
// instantiated.
TOKEN_SUITE_FOR_EVERY_FAMILY(TokenFixture);
