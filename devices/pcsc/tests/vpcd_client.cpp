// The transport against the real pcscd: run by pcsc_vpcd_test.sh under run-with-vpcd.sh in forward
// mode, with the foreign ISO card in slot 0 (silent from its first command beginning 80 F0) and the
// VU_DER K token in slot 1.
// usage: devices_pcsc_vpcd_client READER-BASE-NAME
#include "devices/pcsc/SCardProvider.h"

#include "devices/pcsc/SilentReaders.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/vpcd/client_checks.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

using vpcd_client::check;

std::string hex(const Bytes& bytes)
{
    std::string out;
    char two[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

// Polls the action until it throws E, for at most ten seconds; any other exception ends the wait as a
// failure, since the test waits for exactly this one.
template <typename E> bool eventuallyThrows(const std::function<void()>& action)
{
    bool unexpected = false;
    const bool thrown = vpcd_client::waitUntil([&] {
        try {
            action();
        } catch (const E&) {
            return true;
        } catch (const std::exception& e) {
            std::printf("  unexpected: %s\n", e.what());
            unexpected = true;
            return true;
        }
        return false;
    });
    return thrown && !unexpected;
}

pid_t pidFrom(const char* variable)
{
    const char* value = std::getenv(variable);
    return value == nullptr ? 0 : static_cast<pid_t>(std::atol(value));
}

void listsAndTransmits(const std::string& base)
{
    const std::vector<std::string> readers = SCardProvider().listReaders();
    check(readers == std::vector<std::string>{base + " 00 00", base + " 00 01"}, "both vpcd readers are listed");

    SCardProvider iso(base + " 00 00");
    check(hex(iso.getATR()) == "3B8281014F521F", "ATR of the T=1 card");
    const Bytes aid{0xA0, 0x00, 0x00, 0x00, 0x01, 0x50, 0x00};
    check(iso.executeCommand(apdu::Command(0x00, 0xA4, 0x04, 0x0C, aid), false).getSw() == 0x9000,
          "select by name over T=1");
    iso.executeCommand(apdu::Command(0x00, 0xA4, 0x00, 0x0C, Bytes{0x50, 0x01}), false);
    check(hex(iso.executeCommand(apdu::Command(0x00, 0xB0, 0x00, 0x00, std::int16_t{0}), false).getData()) ==
              "48656C6C6F",
          "read binary over T=1");

    SCardProvider token(base + " 00 01");
    check(hex(token.getATR()) == "3B9E96008031C0654D5300000072F7418107", "ATR of the T=0 token");
    const apdu::Response serial =
        token.executeCommand(apdu::Command(0x00, 0xCA, 0x00, 0xD1, std::int16_t{0x10}), false);
    check(serial.getData().size() == 8, "6C08 is followed by one resend through pcscd");
    const Bytes keyDf{'V', 'U', 'D', 'e', 'r', 'D', 'F'};
    const apdu::Response fcp = token.executeCommand(apdu::Command(0x00, 0xA4, 0x04, 0x04, keyDf), false);
    check(!fcp.getData().empty() && fcp.getData()[0] == 0x62, "61xx is followed by GET RESPONSE through pcscd");
}

void removalAndReplug(const std::string& base, pid_t bridge)
{
    const std::string reader = base + " 00 00";
    const apdu::Command wrongPin(0x00, 0x20, 0x00, 0x01, Bytes{'0', '0', '0', '0'});
    {
        SCardProvider iso(reader);
        check(iso.executeCommand(wrongPin, true).getSw() == 0x63C2, "a wrong PIN counts down");
        kill(bridge, SIGUSR1);
        check(eventuallyThrows<DeviceNotFound>([&iso] { iso.getATR(); }),
              "a closed simulator connection gives DeviceNotFound");
    }
    kill(bridge, SIGUSR2);
    bool connected = false;
    vpcd_client::retryWhileThrowing<ScardException>([&] {
        SCardProvider iso(reader);
        connected = true;
        check(iso.executeCommand(apdu::Command(0x00, 0x20, 0x00, 0x01), true).getSw() == 0x63C2,
              "the card keeps its try counter across the replug");
    });
    check(connected, "the card comes back");
}

// The bridge makes the card of slot 0 stop answering at the first command beginning 80 F0. pcsclite
// cannot interrupt the exchange (nor a connect to the reader while it lasts): the transport gives the card
// up after its limit, the other reader goes on working, and the call left behind ends with the card.
void silentCard(const std::string& base, pid_t bridge)
{
    using namespace std::chrono_literals;
    const std::string reader = base + " 00 00";
    const auto start = std::chrono::steady_clock::now();
    try {
        SCardProvider iso(reader, 1s);
        iso.beginTransaction();
        iso.executeCommand(apdu::Command(0x80, 0xF0, 0x00, 0x00, std::int16_t{0}), true);
        check(false, "a silent card answered");
    } catch (const CardNotAnswering&) {
        check(std::chrono::steady_clock::now() - start < 30s, "a silent card is given up after the limit");
    }
    check(silent_readers::isSilent(reader), "its reader counts as silent while the exchange lasts");

    SCardProvider token(base + " 00 01");
    check(token.executeCommand(apdu::Command(0x00, 0xCA, 0x00, 0xD1, std::int16_t{0x08}), false).getData().size() == 8,
          "the other reader is served meanwhile");
    try {
        SCardProvider again(reader);
        check(false, "a new connection to the silent card");
    } catch (const CardNotAnswering&) {
        check(true, "a new connection to the silent card is refused at once");
    }

    kill(bridge, SIGUSR1);
    check(vpcd_client::waitUntil([&] { return !silent_readers::isSilent(reader); }),
          "the exchange left behind ends when the card is pulled");
    kill(bridge, SIGUSR2);
    bool answered = false;
    vpcd_client::retryWhileThrowing<ScardException>([&] {
        SCardProvider iso(reader);
        answered = iso.executeCommand(apdu::Command(0x00, 0x20, 0x00, 0x01), true).getSw() != 0;
    });
    check(answered, "the card answers again once reinserted");
}

// The card comes and goes many times while exchanges run: a pulled card ends its exchange at once, so
// none is left behind, no reader counts as silent afterwards and no thread remains.
void hotPlugStorm(const std::string& base, pid_t bridge)
{
    using namespace std::chrono_literals;
    const std::string reader = base + " 00 00";
    std::atomic<bool> stormOver{false};
    std::thread storm([bridge, &stormOver] {
        for (int i = 0; i < 8; ++i) {
            kill(bridge, i % 2 == 0 ? SIGUSR1 : SIGUSR2);
            std::this_thread::sleep_for(i % 2 == 0 ? 100ms : 1200ms);
        }
        kill(bridge, SIGUSR2);
        stormOver = true;
    });
    int exchanges = 0;
    int unexpected = 0;
    std::string lastError;
    while (!stormOver) {
        try {
            SCardProvider iso(reader, 30s);
            iso.beginTransaction();
            for (int i = 0; i < 20; ++i)
                iso.executeCommand(apdu::Command(0x00, 0x20, 0x00, 0x01), true);
            iso.endTransaction();
            ++exchanges;
        } catch (const CardNotAnswering&) {
            ++unexpected;
        } catch (const std::exception& e) {
            // the card was away: DeviceNotFound, a PC/SC error or a cut answer
            lastError = e.what();
        }
    }
    storm.join();
    check(unexpected == 0, "a card pulled during an exchange is never taken for a silent one");
    check(!silent_readers::isSilent(reader), "no reader counts as silent after the storm");
    std::printf("  %d exchanges during the storm; the last failure: %s\n", exchanges, lastError.c_str());
    bool answered = false;
    vpcd_client::retryWhileThrowing<std::exception>([&] {
        SCardProvider iso(reader);
        answered = iso.executeCommand(apdu::Command(0x00, 0x20, 0x00, 0x01), true).getSw() != 0;
    });
    check(answered, "the card answers after the storm");
    check(std::filesystem::directory_iterator("/proc/self/task") != std::filesystem::directory_iterator() &&
              std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}) == 1,
          "no thread is left behind");
}

void stoppedService(pid_t pcscd)
{
    kill(pcscd, SIGTERM);
    vpcd_client::waitUntil([pcscd] { return kill(pcscd, 0) != 0; });
    check(kill(pcscd, 0) != 0, "pcscd stopped");
    try {
        SCardProvider().listReaders();
        check(false, "listing without pcscd");
    } catch (const ScardNoService&) {
        check(true, "a stopped pcscd gives ScardNoService");
    }
}

} // namespace

int main(int argc, char** argv)
{
    const pid_t bridge = pidFrom("CARDSIM_BRIDGE_PID");
    const pid_t pcscd = pidFrom("PCSCD_PID");
    if (argc != 2 || bridge <= 0 || pcscd <= 0) {
        std::fprintf(stderr, "usage: %s READER-BASE-NAME (under run-with-vpcd.sh in forward mode)\n", argv[0]);
        return 2;
    }
    try {
        listsAndTransmits(argv[1]);
        removalAndReplug(argv[1], bridge);
        silentCard(argv[1], bridge);
        hotPlugStorm(argv[1], bridge);
        stoppedService(pcscd);
    } catch (const std::exception& e) {
        check(false, std::string("unexpected exception: ") + e.what());
    }
    return vpcd_client::finish();
}
