// PIN operations of the APDU drivers, with every block the program frees (through operator delete, which
// is what the containers use) searched for the PIN first: a PIN left behind in freed memory is found
// there. What the simulated card and the fake PC/SC library do with a command is left out of the scan.
#include "devices/jacarta/JaCarta.h"
#include "devices/mactoken/MacToken.h"
#include "devices/pelmo2key/Pelmo2Key.h"
#include "devices/rutoken/RuToken.h"

#include "provider/errors/ProviderErrors.h"
#include "testing/cardsim/jacarta_card.h"
#include "testing/cardsim/mac_token_card.h"
#include "testing/cardsim/pelmo2key_card.h"
#include "testing/cardsim/rutoken_ecp_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{

// The byte strings the scan looks for; set while scanning.
std::vector<std::vector<std::uint8_t>>* secrets = nullptr;
int found = 0;

void scan(void* block) noexcept
{
    if (secrets == nullptr || block == nullptr || pcsc_fake::inside_call())
        return;
    const std::size_t size = malloc_usable_size(block);
    for (const auto& secret : *secrets)
        if (size >= secret.size() && memmem(block, size, secret.data(), secret.size()) != nullptr)
            ++found;
}

void* allocate(std::size_t size)
{
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void* block) noexcept
{
    scan(block);
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    scan(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    scan(block);
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    scan(block);
    std::free(block);
}

namespace
{

// A PIN no other data of the test contains, in every form a driver may hold it.
const std::wstring PIN = L"Qz7#pW1x";
const std::wstring NEW_PIN = L"Mk4$tR9v";

std::vector<std::uint8_t> bytesOf(const std::wstring& pin, int width, bool bigEndian)
{
    std::vector<std::uint8_t> out;
    for (const wchar_t c : pin)
        for (int i = 0; i < width; ++i) {
            const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(c) >> shift));
        }
    return out;
}

class FreedPinTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pcsc_fake::reset();
        for (const auto& pin : {PIN, NEW_PIN})
            for (const auto& [width, big] : {std::pair{1, false}, {2, false}, {2, true}, {4, false}})
                patterns.push_back(bytesOf(pin, width, big));
    }
    void TearDown() override
    {
        secrets = nullptr;
        pcsc_fake::reset();
    }
    void insert(const std::string& reader, std::shared_ptr<cardsim::Card> card)
    {
        pcsc_fake::add_reader(reader);
        pcsc_fake::insert_card(reader, std::move(card), SCARD_PROTOCOL_T1);
    }
    // Runs the operation with the scan on; the count of freed blocks that held a PIN.
    template <class Operation> int freedHoldingPin(const Operation& operation)
    {
        found = 0;
        secrets = &patterns;
        try {
            operation();
        } catch (...) {
            secrets = nullptr;
            throw;
        }
        secrets = nullptr;
        return found;
    }
    // The PIN given, the keys listed, the PIN changed, the keys listed again.
    void expectNoPinFreed(KeyStore& store)
    {
        EXPECT_EQ(freedHoldingPin([&] {
                      store.setPin(PIN);
                      store.updateKeysInfo();
                      store.changePin(NEW_PIN);
                      store.updateKeysInfo();
                  }),
                  0);
    }

    std::vector<std::vector<std::uint8_t>> patterns;
};

TEST_F(FreedPinTest, RutokenPinOperations)
{
    cardsim::RutokenEcpCard::Options options;
    options.pin = bytesOf(PIN, 1, false);
    insert("Aktiv Rutoken ECP 0", std::make_shared<cardsim::RutokenEcpCard>(options));
    RuToken token("Aktiv Rutoken ECP 0");
    expectNoPinFreed(token);
}

TEST_F(FreedPinTest, JaCartaPinOperations)
{
    cardsim::JaCartaCard::Options options;
    options.pin = bytesOf(PIN, 1, false);
    insert("Token Slot 0", std::make_shared<cardsim::JaCartaCard>(options));
    JaCarta token("Token Slot 0");
    expectNoPinFreed(token);
}

TEST_F(FreedPinTest, AppletPinOperations)
{
    insert("Orvex Pelmo2Key 0", std::make_shared<cardsim::Pelmo2KeyCard>());
    Pelmo2Key token("Orvex Pelmo2Key 0");
    token.changePin(PIN);
    // The applet takes the PIN as the first 8 bytes of its hash: that is the secret on the wire.
    patterns.push_back(token.makePasswordHash(PIN));
    patterns.push_back(token.makePasswordHash(NEW_PIN));
    expectNoPinFreed(token);
}

TEST_F(FreedPinTest, MacTokenPinOperations)
{
    auto card = std::make_shared<cardsim::MacTokenCard>();
    card->default_pin = false;
    card->pin.value = bytesOf(PIN, 1, false);
    insert("Orvex Token 0", card);
    MacToken token("Orvex Token 0");
    EXPECT_EQ(freedHoldingPin([&] {
                  token.setPin(PIN);
                  token.changePin(NEW_PIN);
              }),
              0);
}

} // namespace
