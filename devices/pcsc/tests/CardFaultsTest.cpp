// Faults of the PC/SC service and the card, as the transport reports them.
#include "devices/pcsc/SCardProvider.h"

#include "devices/apdu/ApduErrors.h"
#include "devices/pcsc/tests/PcscTestFixture.h"
#include "provider/errors/ProviderErrors.h"

#include <functional>
#include <stdexcept>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// With data and no Le this encodes as 00 A4 00 0C 02 3F 00, which is the command line the
// transcript below expects.
const apdu::Command selectMf(0x00, 0xA4, 0x00, 0x0C, Bytes{0x3F, 0x00});
const char* const selectMfTwice = "> 00 A4 00 0C 02 3F 00\n< 90 00\n> 00 A4 00 0C 02 3F 00\n< 90 00\n";

class Faults : public PcscTest
{
};

// Returns 0 when the action throws nothing, so a comparison with a nonzero PC/SC code then fails.
// An exception that is not a ScardException passes through to the test.
std::uint32_t scardCode(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ScardException& e) {
        return e.code();
    }
    return 0;
}

TEST_F(Faults, CardPulledDuringACommand)
{
    insert(selectMfTwice);
    SCardProvider provider(reader);
    pcsc_fake::remove_card_at_transmit(1);
    EXPECT_THROW(provider.executeCommand(selectMf, false), DeviceNotFound);
    // The true flag suppresses the status word check only; a missing card still raises.
    EXPECT_THROW(provider.executeCommand(selectMf, true), DeviceNotFound) << "still gone";
}

TEST_F(Faults, CardPulledBetweenOperations)
{
    insert(selectMfTwice);
    SCardProvider provider(reader);
    // This exchange succeeds first, so the card goes away while the provider holds a working
    // connection.
    provider.executeCommand(selectMf, false);
    pcsc_fake::remove_card(reader);
    EXPECT_THROW(provider.executeCommand(selectMf, false), DeviceNotFound);
    EXPECT_THROW(SCardProvider{reader}, ScardException); // no card in the reader any more
}

TEST_F(Faults, CardResetByAnotherApplication)
{
    insert(selectMfTwice);
    SCardProvider provider(reader);
    pcsc_fake::reset_card_at_transmit(1);
    // A reset has no exception class of its own: it arrives as a ScardException that carries the
    // PC/SC code unchanged.
    EXPECT_EQ(scardCode([&] { provider.executeCommand(selectMf, false); }),
              static_cast<std::uint32_t>(SCARD_W_RESET_CARD));
}

TEST_F(Faults, ShortAnswerIsNotAResponse)
{
    insert(selectMfTwice);
    SCardProvider provider(reader);
    pcsc_fake::short_answer_at_transmit(1, 1);
    // A response needs at least its two status bytes. A shorter answer has no status word to hand
    // back, so it raises even with the check suppressed.
    EXPECT_THROW(provider.executeCommand(selectMf, true), std::invalid_argument);
}

TEST_F(Faults, AnswerOverTheBuffer)
{
    insert(selectMfTwice);
    SCardProvider provider(reader);
    pcsc_fake::fault_at_transmit(1, pcsc_fake::long_fault(258));
    EXPECT_EQ(scardCode([&] { provider.executeCommand(selectMf, false); }),
              static_cast<std::uint32_t>(SCARD_E_INSUFFICIENT_BUFFER));
    // The count starts again at each call, so 1 means the next transmission from here. Of the 255
    // bytes, two are the status word, which leaves the 253 of data expected below.
    pcsc_fake::fault_at_transmit(1, pcsc_fake::long_fault(255));
    EXPECT_EQ(provider.executeCommand(selectMf, false).getData().size(), 253u) << "a full buffer still fits";
}

TEST_F(Faults, ReplacedStatusWord)
{
    insert(selectMfTwice);
    SCardProvider provider(reader);
    // The trigger is the start of the command, 00 A4, not its position in the sequence.
    pcsc_fake::fault_on_command({0x00, 0xA4}, pcsc_fake::replace_sw_fault(0x6A82));
    EXPECT_THROW(provider.executeCommand(selectMf, false), apdu::FileNotFound);
    EXPECT_EQ(provider.executeCommand(selectMf, false).getSw(), 0x9000) << "the trigger fires once";
}

TEST_F(Faults, FailureOfTheFollowUpOnly)
{
    insert("> 00 A4 04 00 02 A0 01\n< 61 04\n> 00 C0 00 00 04\n< 01 02 03 04 90 00\n");
    SCardProvider provider(reader);
    // The SELECT itself gets 61 04. Only the GET RESPONSE that the provider then sends by itself,
    // 00 C0 00 00 04, fails, and that failure must reach the caller instead of the 61 04.
    pcsc_fake::fault_on_command({0x00, 0xC0}, pcsc_fake::fail_fault(SCARD_W_REMOVED_CARD));
    EXPECT_THROW(provider.executeCommand(apdu::Command("00A4040002A001"), false), DeviceNotFound);
}

TEST_F(Faults, FailedTransmissionRaisesEvenUnchecked)
{
    // A stopped service leaves the receive buffer as it was: zeros that would read as status 00 00.
    insert(selectMfTwice);
    SCardProvider provider(reader);
    for (LONG result : {SCARD_E_NO_SERVICE, SCARD_F_COMM_ERROR}) {
        pcsc_fake::fault_at_transmit(1, pcsc_fake::fail_fault(result));
        if (result == SCARD_E_NO_SERVICE)
            EXPECT_THROW(provider.transmit(selectMf.getRequest(), true), ScardNoService);
        else
            EXPECT_EQ(scardCode([&] { provider.executeCommand(selectMf, true); }), static_cast<std::uint32_t>(result));
    }
}

TEST_F(Faults, UncheckedFileWalkEndsWhenTheServiceStops)
{
    // A walk that stops only at 6A82 must not take a dead service's zero buffer for a file.
    std::string transcript;
    for (int i = 0; i < 3; ++i)
        transcript += "> 00 A4 00 06\n< 90 00\n";
    insert(transcript);
    SCardProvider provider(reader);
    // Passes 0 and 1 get 90 00 and raise the counter to 2; the third transmission throws before
    // the counter moves, hence the 2 below. The limit of 1000 ends the loop should nothing throw.
    pcsc_fake::fault_at_transmit(3, pcsc_fake::fail_fault(SCARD_E_NO_SERVICE));
    int files = 0;
    EXPECT_THROW(
        for (; files < 1000; ++files) {
            if (provider.executeCommand(apdu::Command(0x00, 0xA4, 0x00, 0x06), true).getSw() == 0x6A82)
                break;
        },
        ScardNoService);
    EXPECT_EQ(files, 2);
}

TEST_F(Faults, ServiceStoppedBeforeConnecting)
{
    insert(selectMfTwice);
    // Reader and card are in place, so only the stopped service can make the constructor fail.
    pcsc_fake::set_service_available(false);
    EXPECT_THROW(SCardProvider{reader}, ScardNoService);
}

} // namespace
