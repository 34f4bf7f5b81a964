/*
 * Makes the CryptoPro application on simulated cards and checks the exact commands, the file tree
 * left behind and the exception chosen for each refusal. Every test plugs a card, builds a token
 * on the reader's name, calls createCryptoProContainer() and then looks at the transcript of
 * pcsc_fake or at the card object itself. Once the application is on the card, even half made, the
 * next call is refused as already initialised. The cause of a failure decides the exception, so
 * lack of memory, a refusing card and an absent card are told apart.
 */
#include "devices/pelmo2key/Pelmo2Key.h"

#include "devices/pelmo2key/tests/AppletFixture.h"
#include "devices/token/tests/RecordingToken.h"
#include "provider/errors/ProviderErrors.h"

namespace
{

using cardsim::from_hex;
using CryptoProContainerTest = AppletTest<>;

const std::string selectApplication = "00 A4 04 0C 05 43 50 43 53 50";

// The length byte is computed here: a template of 62 1D and 29 more bytes gets 1F. The way through
// from_hex and hex_line also evens out letter case, which the list below mixes. One length byte
// holds at most 255, so a longer template cannot be built this way.
std::string create(const std::string& fcpHex)
{
    const auto fcp = from_hex(fcpHex);
    cardsim::Bytes command = from_hex("00 E0 00 00");
    command.push_back(static_cast<std::uint8_t>(fcp.size()));
    command.insert(command.end(), fcp.begin(), fcp.end());
    return cardsim::hex_line(command);
}

std::vector<std::string> allSent()
{
    std::vector<std::string> lines;
    for (const auto& exchange : pcsc_fake::transcript())
        lines.push_back(cardsim::hex_line(exchange.command));
    return lines;
}

TEST_F(CryptoProContainerTest, LaysOutTheApplication)
{
    plug();
    card->serial = from_hex("01 23 45 67 89 AB CD EF");
    Pelmo2Key token(reader);
    ASSERT_EQ(token.package(), 3);
    // Drops what the constructor sent, so the list starts with the container's own first command.
    pcsc_fake::clear_transcript();
    token.createCryptoProContainer();
    // The order matters: 00 24 01 00 sets the same eight bytes that 00 20 00 00 presents later,
    // and the application is selected again after F002 so that the files that follow land in F000.
    std::vector<std::string> expected{
        selectApplication,
        "00 A4 00 04 02 3F 00",
        create("622A8001528101878201388302F00084054350435350860500FF00FF008A0105A50A8202C0BF8A01008D0100"),
        create("62218201118302000186077BFF7B00007BFFA50F85010086010287017B88017B890110"),
        "00 44 00 00 02 00 01",
        "00 24 01 00 08 34 37 32 30 36 33 38 35",
        "00 22 81 A4 03 83 01 7B",
        selectApplication,
        create("621C8201138302F002860500FFFF00008A0105A5098301018401018C0101"),
        "00 22 F2 01",
        selectApplication,
        "00 20 00 00 08 34 37 32 30 36 33 38 35",
        selectApplication,
        create("621D80010481012482010183020100860600FFFF00FF7B8A0103A503830100"),
        "00 A4 00 0C 02 01 00",
        "80 FE 06 00",
        "00 D0 00 00 04 01 23 45 67",
        "00 44 00 00",
        selectApplication,
    };
    // Sizes above 255 take two bytes, as in 80 02 1C 00, so those templates begin 62 1F instead of
    // 62 1D and create() puts 21 before them instead of 1F.
    for (const char* fcp : {"621D80013E81015E82010183020101860600FFFF7B7BFF8A0105A503830100",
                            "621D80014881016882010183020102860600FFFF7B7BFF8A0105A503830100",
                            "621F80021C0081021C2082010183020103860600FFFF007BFF8A0105A503830100",
                            "621D80013E81015E82010183020104860600FFFF7B7BFF8A0105A503830100",
                            "621D80014881016882010183020105860600FFFF7B7BFF8A0105A503830100",
                            "621D80013E81015E82010183020106860600FFFF007BFF8A0105A503830100",
                            "621d80011081013082010183020107860600FFFF0000FF8a0105A503830100",
                            "621D80013E81015E82010183020111860600FFFF7B7BFF8A0105A503830100",
                            "621D80014881016882010183020112860600FFFF7B7BFF8A0105A503830100",
                            "621F80021C0081021C2082010183020113860600FFFF007BFF8A0105A503830100",
                            "621D80013E81015E82010183020114860600FFFF7B7BFF8A0105A503830100",
                            "621D80014881016882010183020115860600FFFF7B7BFF8A0105A503830100",
                            "621D80013E81015E82010183020116860600FFFF007BFF8A0105A503830100"})
        expected.push_back(create(fcp));
    expected.push_back("00 DA 5F 52 0A 80 31 C0 61 00 72 F7 41 81 07");
    EXPECT_EQ(allSent(), expected);
    EXPECT_EQ(card->find({0xF000, 0x0100})->content, from_hex("01 23 45 67"));
    // The thirteen files of the loop plus 0001, F002 and 0100.
    EXPECT_EQ(card->find({0xF000})->children.size(), 16u);
    EXPECT_EQ(card->historical_bytes, from_hex("80 31 C0 61 00 72 F7 41 81 07"));
    expectNothingHeld();

    EXPECT_THROW(token.createCryptoProContainer(), AlreadyInitializedTokenCPC);
    EXPECT_EQ(pcsc_fake::open_transactions(), 0);
}

TEST_F(CryptoProContainerTest, FreeMemory)
{
    // The limit is strict: 40 00, which is 16384, is refused and 40 01 is enough. A one-byte value
    // and a missing one count as too little.
    const std::pair<cardsim::Bytes, bool> cases[] = {
        {from_hex("40 00"), false},
        {from_hex("40 01"), true},
        {from_hex("50"), false},
        {{}, false},
    };
    for (const auto& [free, enough] : cases) {
        SCOPED_TRACE(cardsim::hex_line(free));
        // SetUp runs once for the whole test, so each case needs its own fresh service and card.
        pcsc_fake::reset();
        pcsc_fake::add_reader(reader);
        plug();
        // An empty value stands for an answer without tag 81, not for tag 81 with no data.
        card->mf().proprietary = free.empty() ? std::vector<cardsim::Tlv>{{0x80, {0x01}}}
                                              : std::vector<cardsim::Tlv>{{0x81, free}};
        Pelmo2Key token(reader);
        if (enough) {
            EXPECT_NO_THROW(token.createCryptoProContainer());
        } else {
            EXPECT_THROW(token.createCryptoProContainer(), NoMemoryTokenCPC);
            // The refusal comes before the first file is made.
            EXPECT_EQ(card->find({0xF000}), nullptr);
        }
    }
}

TEST_F(CryptoProContainerTest, FailuresOnTheWay)
{
    plug();
    // Only the historical bytes are lost when PUT DATA is refused; the container still counts as
    // made.
    card->put_data_sw = 0x6A84;
    Pelmo2Key token(reader);
    EXPECT_NO_THROW(token.createCryptoProContainer());
    EXPECT_TRUE(card->historical_bytes.empty());

    // A refused VERIFY half-way: the part made so far stays, the failure is the CSP's.
    pcsc_fake::reset();
    pcsc_fake::add_reader(reader);
    plug();
    card->forced_sw[0x20] = 0x6982;
    Pelmo2Key second(reader);
    EXPECT_THROW(second.createCryptoProContainer(), InvalidTokenCPC);
    // F002 is made before the VERIFY, so it is there, and this remainder is enough to refuse a
    // second attempt.
    EXPECT_NE(card->find({0xF000, 0xF002}), nullptr);
    EXPECT_THROW(second.createCryptoProContainer(), AlreadyInitializedTokenCPC);

    // The card pulled while the files are made.
    pcsc_fake::reset();
    pcsc_fake::add_reader(reader);
    plug();
    Pelmo2Key third(reader);
    pcsc_fake::fault_on_command(from_hex("00 22 F2 01"), pcsc_fake::remove_fault());
    EXPECT_THROW(third.createCryptoProContainer(), InvalidTokenCPC);

    // No card at all: the connection's own failure.
    EXPECT_THROW(third.createCryptoProContainer(), ScardException);
    EXPECT_EQ(pcsc_fake::open_transactions(), 0);
}

TEST_F(CryptoProContainerTest, VuderTokensAreOnlyChecked)
{
    plug();
    RecordingToken token(reader);
    token.setDeviceInfo({"vuder", "", 201});
    EXPECT_THROW(token.createCryptoProContainer(), InvalidTokenCPC);
    auto printDf = std::make_unique<cardsim::File>();
    printDf->fid = 0x1000;
    printDf->kind = cardsim::File::KIND_DF;
    printDf->name = {'C', 'P', '_', 'P', 'R', 'N', 'T'};
    card->mf().add(std::move(printDf));
    EXPECT_THROW(token.createCryptoProContainer(), AlreadyInitializedTokenCPC);
    // Five characters cover two bytes in hex, here the start of a CREATE FILE; neither call may
    // have made a file.
    for (const auto& line : allSent())
        EXPECT_NE(line.substr(0, 5), "00 E0");
}

} // namespace
