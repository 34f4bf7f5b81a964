// A card that stops answering: the transport gives it up after its time limit instead of holding the
// caller (and with it every other request of the process) until the card is pulled.
#include "devices/pcsc/SCardProvider.h"

#include "base/system/CardActivity.h"
#include "devices/pcsc/SilentReaders.h"
#include "devices/pcsc/tests/PcscTestFixture.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Answers 90 00 to everything it is sent.
class AgreeingCard : public cardsim::Card
{
  public:
    Bytes atr() const override { return {0x3B, 0x00}; }
    Bytes transmit(const Bytes&) override { return {0x90, 0x00}; }
    void reset() override {}
};

const apdu::Command listing(0x80, 0xF0, 0x00, 0x00, std::int16_t{0});
const apdu::Command other(0x00, 0xA4, 0x00, 0x0C, Bytes{0x3F, 0x00});
constexpr auto limit = 300ms;
constexpr const char* secondReader = "Orvex Sim 00 01";

class SilentCard : public PcscTest
{
  protected:
    void SetUp() override
    {
        PcscTest::SetUp();
        for (const char* name : {reader, secondReader}) {
            pcsc_fake::add_reader(name);
            pcsc_fake::insert_card(name, std::make_shared<AgreeingCard>());
        }
        pcsc_fake::fault_on_command({0x80, 0xF0}, pcsc_fake::silent_fault());
    }

    void TearDown() override
    {
        // The calls left behind end with the card; the next test starts with no reader counted silent.
        pcsc_fake::remove_card(reader);
        waitUntilAnswering();
        PcscTest::TearDown();
    }

    static bool waitUntilAnswering()
    {
        for (int i = 0; i < 300 && silent_readers::isSilent(reader); ++i)
            std::this_thread::sleep_for(50ms);
        return !silent_readers::isSilent(reader);
    }

    // Runs the action and reports what it threw; a fault if it is still running after 20 s (the card
    // is then pulled so that it ends).
    template <typename Action> std::string outcome(Action action)
    {
        auto running = std::async(std::launch::async, [action]() -> std::string {
            try {
                action();
                return "returned";
            } catch (const CardNotAnswering&) {
                return "CardNotAnswering";
            } catch (const std::exception& e) {
                return std::string("other: ") + e.what();
            }
        });
        if (running.wait_for(20s) == std::future_status::ready)
            return running.get();
        pcsc_fake::remove_card(reader);
        running.wait();
        return "still waiting after 20 s";
    }
};

TEST_F(SilentCard, ExchangeIsGivenUpAfterTheLimitAndTheConnectionWithIt)
{
    SCardProvider provider(reader, limit);
    provider.beginTransaction();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome([&] { provider.executeCommand(listing, true); }), "CardNotAnswering");
    EXPECT_GE(std::chrono::steady_clock::now() - start, limit) << "given up before its time";
    EXPECT_TRUE(silent_readers::isSilent(reader));

    // Nothing more reaches the card through the given-up connection, and no second call is left behind.
    const std::size_t sent = pcsc_fake::transcript().size();
    EXPECT_EQ(outcome([&] { provider.executeCommand(other, true); }), "CardNotAnswering");
    EXPECT_EQ(outcome([&] { provider.getATR(); }), "CardNotAnswering");
    provider.endTransaction();
    provider.disconnect();
    EXPECT_EQ(pcsc_fake::transcript().size(), sent);
    EXPECT_EQ(pcsc_fake::silent_exchanges(), 1);
}

// While the exchange waits for the silent card the process shows that it waits for a card, so that the
// request front answers the requests queued behind it busy; once the wait is given up it shows it no more.
TEST_F(SilentCard, TheWaitForTheCardIsShownWhileItLasts)
{
    char made[] = "/tmp/card-wait-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string folder = made;
    card_activity::showIn(folder);
    SCardProvider provider(reader, 3s);
    EXPECT_FALSE(card_activity::shownIn(folder));
    auto exchange = std::async(std::launch::async, [this, &provider] {
        return outcome([&] { provider.executeCommand(listing, true); });
    });
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
        shown = pcsc_fake::silent_exchanges() == 1 && card_activity::shownIn(folder);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(exchange.get(), "CardNotAnswering");
    EXPECT_FALSE(card_activity::shownIn(folder));
    std::filesystem::remove_all(folder);
}

TEST_F(SilentCard, OtherReadersAreServedAndTheSilentOneIsRefusedAtOnce)
{
    SCardProvider provider(reader, limit);
    ASSERT_EQ(outcome([&] { provider.executeCommand(listing, true); }), "CardNotAnswering");

    SCardProvider second(secondReader, limit);
    EXPECT_EQ(second.executeCommand(other, false).getSw(), 0x9000);

    // pcscd would hold a new connection to the reader as well: it is refused before reaching it, even
    // by a provider that would wait long.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome([] { SCardProvider again(reader, 60s); }), "CardNotAnswering");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(pcsc_fake::silent_exchanges(), 1);
}

TEST_F(SilentCard, PulledCardEndsTheCallLeftBehindWithItsTransaction)
{
    {
        SCardProvider provider(reader, limit);
        provider.beginTransaction();
        ASSERT_EQ(outcome([&] { provider.executeCommand(listing, true); }), "CardNotAnswering");
    }
    EXPECT_EQ(pcsc_fake::open_transactions(), 1) << "the call left behind still holds the card";
    pcsc_fake::remove_card(reader);
    ASSERT_TRUE(waitUntilAnswering());
    EXPECT_EQ(pcsc_fake::open_transactions(), 0);
    EXPECT_EQ(pcsc_fake::silent_exchanges(), 0);

    pcsc_fake::insert_card(reader, std::make_shared<AgreeingCard>());
    SCardProvider provider(reader, limit);
    EXPECT_EQ(provider.executeCommand(other, false).getSw(), 0x9000);
}

TEST_F(SilentCard, ConnectingToAReaderHeldByAnotherProgramIsGivenUp)
{
    // Another program's exchange with the card never ends; pcscd holds this program's connect meanwhile.
    std::thread otherProgram([] {
        SCARDCONTEXT context = 0;
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
        SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card, &protocol);
        const Bytes command{0x80, 0xF0, 0x00, 0x00, 0x00};
        Bytes answer(258);
        DWORD length = static_cast<DWORD>(answer.size());
        SCardTransmit(card, SCARD_PCI_T0, command.data(), static_cast<DWORD>(command.size()), nullptr,
                      answer.data(), &length);
        SCardDisconnect(card, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
    });
    while (pcsc_fake::silent_exchanges() == 0)
        std::this_thread::sleep_for(10ms);

    EXPECT_EQ(outcome([] { SCardProvider provider(reader, limit); }), "CardNotAnswering");
    EXPECT_TRUE(silent_readers::isSilent(reader));
    pcsc_fake::remove_card(reader);
    otherProgram.join();
    EXPECT_TRUE(waitUntilAnswering()) << "the connect left behind returned when the card went";
}

TEST_F(SilentCard, ACardPulledDuringAnExchangeIsNotASilentOne)
{
    SCardProvider provider(reader, limit);
    pcsc_fake::remove_card_at_transmit(1);
    EXPECT_THROW(provider.executeCommand(other, false), DeviceNotFound);
    EXPECT_FALSE(silent_readers::isSilent(reader));
    pcsc_fake::insert_card(reader, std::make_shared<AgreeingCard>());
    SCardProvider again(reader, limit);
    EXPECT_EQ(again.executeCommand(other, false).getSw(), 0x9000);
}

} // namespace
