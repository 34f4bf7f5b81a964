/*
 * Drives SCardProvider and its transaction guard against the fake PC/SC service, from listing
 * readers and connecting through the ATR and commands to disconnecting. A card has to be inserted
 * before a provider is built with the reader's name, because that constructor already connects.
 * Where the exact exchanges matter, the test also asks the replay card whether its transcript was
 * used up, which shows a follow-up command that was left out. The last test records a session with
 * a simulated token and plays it back through a new provider.
 */
#include "devices/pcsc/SCardProvider.h"
#include "devices/pcsc/SCardTransaction.h"

#include "devices/apdu/ApduErrors.h"
#include "devices/pcsc/tests/PcscTestFixture.h"
#include "testing/cardsim/hex.h"
#include "testing/cardsim/recording_card.h"
#include "testing/cardsim/vuder_card.h"
#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"

#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

class Provider : public PcscTest
{
};

TEST_F(Provider, UnconnectedProviderListsReaders)
{
    pcsc_fake::add_reader("Reader A");
    pcsc_fake::add_reader("Reader B 00 01");
    SCardProvider provider;
    // Disconnecting without a connection, even twice, must do no harm and must leave the provider
    // able to list readers.
    provider.disconnect();
    provider.disconnect();
    EXPECT_EQ(provider.listReaders(), (std::vector<std::string>{"Reader A", "Reader B 00 01"}));
}

TEST_F(Provider, NoReadersAtEitherListingCall)
{
    EXPECT_TRUE(SCardProvider().listReaders().empty());
    pcsc_fake::add_reader("Reader A");
    // PC/SC lists readers in two calls, the first for the buffer size and the second for the
    // names. Here the only reader disappears between them, which must give an empty list and not
    // an error.
    pcsc_fake::change_readers_between_listing_calls({});
    EXPECT_TRUE(SCardProvider().listReaders().empty());
}

TEST_F(Provider, AReaderAddedBetweenTheListingCallsOverflowsTheSizedBuffer)
{
    pcsc_fake::add_reader("Reader A");
    // The buffer has the size the first call reported. When the names no longer fit at the second
    // call, the caller gets the error, not a shortened list.
    pcsc_fake::change_readers_between_listing_calls({"Reader B"});
    try {
        SCardProvider().listReaders();
        FAIL() << "listed";
    } catch (const ScardException& e) {
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(SCARD_E_INSUFFICIENT_BUFFER));
    }
}

TEST_F(Provider, StoppedServiceAtEveryEntry)
{
    insert("> 00 A4 00 0C 02 3F 00\n< 90 00\n");
    pcsc_fake::set_service_available(false);
    EXPECT_THROW(SCardProvider().listReaders(), ScardNoService);
    EXPECT_THROW(SCardProvider{reader}, ScardNoService);
}

TEST_F(Provider, UnknownReaderIsAMissingDevice)
{
    pcsc_fake::add_reader("Reader A");
    // Another reader exists, so the failure comes from the name and not from an empty reader list.
    EXPECT_THROW(SCardProvider{"Reader Z"}, DeviceNotFound);
}

TEST_F(Provider, AtrAtItsTrueLength)
{
    auto card = insert("atr 3B 02 14 50\n");
    SCardProvider provider(reader);
    // The result has to be cut to the length the service reports, here 4 bytes, without the unused
    // rest of the buffer.
    EXPECT_EQ(provider.getATR(), (Bytes{0x3B, 0x02, 0x14, 0x50}));
}

TEST_F(Provider, AtrLongerThanTheBufferIsRefused)
{
    // A card claiming more than the 33 bytes an ATR can have must not be read past the buffer.
    std::string atr = "atr 3B";
    // 3B and 39 zero bytes make 40, which is 7 more than the buffer holds. Connecting still works;
    // the refusal comes from getATR.
    for (int i = 1; i < 40; ++i)
        atr += " 00";
    insert(atr + "\n");
    SCardProvider provider(reader);
    try {
        provider.getATR();
        FAIL() << "read";
    } catch (const ScardException& e) {
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(SCARD_E_INSUFFICIENT_BUFFER));
    }
}

TEST_F(Provider, ProtocolOtherThanT0OrT1)
{
    insert("", SCARD_PROTOCOL_RAW);
    try {
        SCardProvider provider(reader);
        FAIL() << "connected";
    } catch (const ScardException& e) {
        // Code 0 marks an error raised by the provider itself: the service reported no failure, so
        // there is no PC/SC code to carry.
        EXPECT_EQ(e.code(), 0u);
        EXPECT_STREQ(e.what(), cp::localization().message("CP-020001"));
    }
}

TEST_F(Provider, T1CardGetsTheT1ProtocolInformation)
{
    // The fake refuses a transmission whose protocol information differs from the active protocol.
    auto card = insert("> 00 A4 00 0C 02 3F 00\n< 90 00\n", SCARD_PROTOCOL_T1);
    SCardProvider provider(reader);
    EXPECT_EQ(provider.executeCommand(apdu::Command(0x00, 0xA4, 0x00, 0x0C, Bytes{0x3F, 0x00}), false).getSw(),
              0x9000);
    EXPECT_TRUE(card->complete()) << card->failure();
}

TEST_F(Provider, MoreDataMakesExactlyOneGetResponse)
{
    // 61 10 announces 0x10 = 16 bytes waiting. The provider fetches them with 00 C0 00 00 10, and
    // the caller sees only the 16 bytes and the final 90 00.
    auto card = insert("> 00 A4 04 00 02 A0 01\n< 61 10\n"
                       "> 00 C0 00 00 10\n< 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 90 00\n");
    SCardProvider provider(reader);
    const apdu::Response answer = provider.executeCommand(apdu::Command("00A4040002A001"), false);
    EXPECT_EQ(answer.getData().size(), 16u);
    EXPECT_TRUE(card->complete()) << card->failure();
}

TEST_F(Provider, WrongLengthMakesExactlyOneResend)
{
    // 6C 08 rejects the length 10 and names the right one. The resend keeps the header 00 CA 00 D1
    // and changes only the last byte, from 10 to 08.
    auto card = insert("> 00 CA 00 D1 10\n< 6C 08\n> 00 CA 00 D1 08\n< 01 02 03 04 05 06 07 08 90 00\n");
    SCardProvider provider(reader);
    const apdu::Response answer = provider.executeCommand(apdu::Command(0x00, 0xCA, 0x00, 0xD1, std::int16_t{0x10}), false);
    EXPECT_EQ(answer.getData(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(card->complete()) << card->failure();
}

TEST_F(Provider, ResendKeepsTheData)
{
    // The first command carries data but no Le, so the resend must add 40 after AA BB. Replacing
    // the last byte, as for a command without data, would destroy BB.
    auto card = insert("> 80 2A 9E 9A 02 AA BB\n< 6C 40\n> 80 2A 9E 9A 02 AA BB 40\n< 90 00\n");
    SCardProvider provider(reader);
    provider.executeCommand(apdu::Command(0x80, 0x2A, 0x9E, 0x9A, Bytes{0xAA, 0xBB}), false);
    EXPECT_TRUE(card->complete()) << card->failure();
}

TEST_F(Provider, ASecondFollowUpIsHandedBack)
{
    // Three commands with one follow-up each. The second 61 05 or 6C 04 goes back to the caller
    // without an exception, so a card that keeps answering this way cannot hold the provider in a
    // loop. 61 00 is passed on as length byte 00, which stands for 256 in a short command.
    auto card = insert("> 00 B0 00 00\n< 61 20\n> 00 C0 00 00 20\n< 61 05\n"
                       "> 00 CA 00 01 00\n< 6C 10\n> 00 CA 00 01 10\n< 6C 04\n"
                       "> 00 B0 00 00\n< 61 00\n> 00 C0 00 00 00\n< 90 00\n");
    SCardProvider provider(reader);
    EXPECT_EQ(provider.executeCommand(apdu::Command(0x00, 0xB0, 0x00, 0x00), false).getSw(), 0x6105);
    EXPECT_EQ(provider.executeCommand(apdu::Command(0x00, 0xCA, 0x00, 0x01, std::int16_t{0}), false).getSw(), 0x6C04);
    EXPECT_EQ(provider.executeCommand(apdu::Command(0x00, 0xB0, 0x00, 0x00), false).getSw(), 0x9000);
    EXPECT_TRUE(card->complete()) << card->failure();
    // Three commands at two exchanges each.
    EXPECT_EQ(pcsc_fake::transcript().size(), 6u);
}

TEST_F(Provider, StatusWordCheckAndItsSuppression)
{
    auto card = insert("> 00 A4 00 0C 02 01 01\n< 6A 82\n> 00 A4 00 0C 02 01 01\n< 6A 82\n");
    SCardProvider provider(reader);
    const apdu::Command select(0x00, 0xA4, 0x00, 0x0C, Bytes{0x01, 0x01});
    EXPECT_THROW(provider.executeCommand(select, false), apdu::FileNotFound);
    EXPECT_EQ(provider.executeCommand(select, true).getSw(), 0x6A82);
}

TEST_F(Provider, TransactionGuardOpensAndClosesOnce)
{
    insert("");
    auto provider = std::make_shared<SCardProvider>(reader);
    {
        SCardTransaction transaction(provider);
        EXPECT_EQ(pcsc_fake::open_transactions(), 1);
    }
    // The provider is still alive and connected here, so the transaction was closed by the guard
    // and not by a disconnect.
    EXPECT_EQ(pcsc_fake::open_transactions(), 0);
    EXPECT_EQ(pcsc_fake::counters().begins, 1);
    EXPECT_EQ(pcsc_fake::counters().ends, 1);
}

TEST_F(Provider, TransactionGuardSurvivesAPulledCard)
{
    insert("");
    auto provider = std::make_shared<SCardProvider>(reader);
    {
        SCardTransaction transaction(provider);
        // The guard now ends its transaction on a missing card. An exception leaving its
        // destructor would terminate the process, so that failure has to stay inside; only opening
        // a new guard reports it.
        pcsc_fake::remove_card(reader);
    }
    EXPECT_THROW(SCardTransaction{provider}, DeviceNotFound);
}

TEST_F(Provider, DisconnectReleasesTheCard)
{
    insert("");
    SCardProvider provider(reader);
    // The card stays in the reader, so the exception below comes from the released connection
    // alone.
    provider.disconnect();
    EXPECT_THROW(provider.getATR(), DeviceNotFound); // the handle is gone
}

// What the transport says to the token, recorded once, is what it says again: the replay is strict.
TEST_F(Provider, RecordedTokenSessionReplaysThroughTheTransport)
{
    // Both runs share this one sequence, because the strict replay needs the same commands in the
    // same order. The two answers are returned so that the runs can be compared.
    auto session = [](SCardProvider& provider) {
        const Bytes keyDf{'V', 'U', 'D', 'e', 'r', 'D', 'F'};
        provider.executeCommand(apdu::Command(0x00, 0xA4, 0x04, 0x04, keyDf), false);
        provider.executeCommand(apdu::Command(0x00, 0xA4, 0x00, 0x0C, Bytes{0x3F, 0x00}), false);
        const Bytes serial =
            provider.executeCommand(apdu::Command(0x00, 0xCA, 0x00, 0xD1, std::int16_t{0x10}), false).getData();
        const apdu::Response info = provider.executeCommand(apdu::Command(0x80, 0xFE, 0x00, 0x00), false);
        return std::make_pair(serial, info.getData());
    };
    auto token = std::shared_ptr<cardsim::Card>(cardsim::VuderCard::personalised(
        cardsim::from_hex("0102030405060708"), cardsim::from_hex("A1A2A3A4A5A6A7A8")));
    // The recorder sits between the service and the token, so it also sees the follow-ups that the
    // provider sends by itself.
    auto recording = std::make_shared<cardsim::RecordingCard>(token);
    pcsc_fake::add_reader(reader);
    pcsc_fake::insert_card(reader, recording);
    std::pair<Bytes, Bytes> live;
    {
        SCardProvider provider(reader);
        live = session(provider);
    }
    EXPECT_EQ(live.first.size(), 8u);
    EXPECT_NE(cardsim::hex_line(live.second).find("83 02 02 00"), std::string::npos);
    const std::string text = recording->transcript().format();
    // The session asks for length 10 only once; finding the 6C 08 answer shows that the transcript
    // holds the raw exchanges, not just the final responses.
    EXPECT_NE(text.find("> 00 CA 00 D1 10\n< 6C 08\n"), std::string::npos) << text;

    // Clears the fake service so that the second run is answered from the recorded text and no
    // longer by the token.
    pcsc_fake::reset();
    auto replay = insert(text);
    {
        SCardProvider provider(reader);
        EXPECT_EQ(session(provider), live);
    }
    // Equal answers alone would not show a recorded exchange that the second run never sent.
    EXPECT_TRUE(replay->complete()) << replay->failure();
}

} // namespace
