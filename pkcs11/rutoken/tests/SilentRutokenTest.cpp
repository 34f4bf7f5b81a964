// A Rutoken that stops answering in the middle of a key listing: its library gives the card up after its
// own time limit and answers CKR_DEVICE_ERROR, the listing reports that instead of waiting until the card
// is pulled, and another token is served meanwhile.
#include "pkcs11/rutoken/RuToken2.h"
#include "pkcs11/rutoken/tests/RutokenFixture.h"

#include "pki/algorithms/Gost3410Params.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace rutoken_test
{
namespace
{

class SilentRutoken : public RutokenFixture
{
  protected:
    void SetUp() override
    {
        RutokenFixture::SetUp();
        ::setenv("RUTOKEN_STANDIN_CARD_TIME_LIMIT_MS", "300", 1);
        insert(READER, ecp2Options());
        auto other = ecp2Options();
        other.serial.back() = 0x3E;
        insert(SECOND_READER, other);
        first = std::make_shared<RuToken2>(READER);
        first->setCachedPin(PIN);
        second = std::make_shared<RuToken2>(SECOND_READER);
        second->setCachedPin(PIN);
        first->createNewKey("one", 0, GOST_R_3410_2012_256, crypto_pro_param::A, "rutoken_2", L"pw");
        second->createNewKey("two", 0, GOST_R_3410_2012_256, crypto_pro_param::A, "rutoken_2", L"pw");
    }
    void TearDown() override
    {
        first.reset();
        second.reset();
        // The call the library left behind ends with the card and drops its connection, which keeps the
        // simulated card (and its OpenSSL keys) alive: that must happen before the test ends.
        pcsc_fake::remove_card(READER);
        for (int i = 0; i < 400 && pcsc_fake::open_handles() > 0; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(pcsc_fake::open_handles(), 0);
        RutokenFixture::TearDown();
    }

    // What listing the store's keys gave: the aliases, or the PKCS#11 result it failed with; a fault if it
    // still runs after 20 s (the silent card is then pulled so that it ends).
    static std::string listing(const std::shared_ptr<RuToken2>& token)
    {
        auto running = std::async(std::launch::async, [token]() -> std::string {
            try {
                std::string aliases;
                for (const auto& [name, key] : token->getKeysList())
                    aliases += key->alias() + ";";
                return aliases;
            } catch (const pkcs11::Exception& error) {
                return error.code() == CKR_DEVICE_ERROR ? "CKR_DEVICE_ERROR" : "PKCS#11 " + std::to_string(error.code());
            } catch (const std::exception& error) {
                return std::string("other: ") + error.what();
            }
        });
        if (running.wait_for(20s) == std::future_status::ready)
            return running.get();
        pcsc_fake::remove_card(READER);
        running.wait();
        return "still waiting after 20 s";
    }

    std::shared_ptr<RuToken2> first;
    std::shared_ptr<RuToken2> second;
};

TEST_F(SilentRutoken, ListingAnswersTheDeviceErrorAndAnotherTokenIsServed)
{
    ASSERT_EQ(listing(first), "one;");
    // The card answers nothing from its next object listing on.
    pcsc_fake::fault_on_command({0x80, 0xF0}, pcsc_fake::silent_fault());
    EXPECT_EQ(listing(first), "CKR_DEVICE_ERROR");
    EXPECT_EQ(pcsc_fake::silent_exchanges(), 1);

    EXPECT_EQ(listing(second), "two;") << "another token is served while the first card hangs";
    // The silent card is not asked again (each try would leave one more call waiting for it).
    EXPECT_EQ(listing(first), "CKR_DEVICE_ERROR");
    EXPECT_EQ(pcsc_fake::silent_exchanges(), 1);
}

} // namespace
} // namespace rutoken_test
