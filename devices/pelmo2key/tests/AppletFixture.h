#pragma once

#include "provider/errors/ProviderErrors.h"
#include "testing/cardsim/hex.h"
#include "testing/cardsim/pelmo2key_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One reader of the in-process PC/SC service holding a simulated applet; the test sees what was sent.
template <class Card = cardsim::Pelmo2KeyCard> class AppletTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pcsc_fake::reset();
        pcsc_fake::add_reader(reader);
    }
    void TearDown() override { pcsc_fake::reset(); }

    std::shared_ptr<Card> plug(std::shared_ptr<Card> applet = std::make_shared<Card>())
    {
        card = std::move(applet);
        pcsc_fake::insert_card(reader, card, SCARD_PROTOCOL_T1);
        return card;
    }
    static std::vector<cardsim::Bytes> sent()
    {
        std::vector<cardsim::Bytes> commands;
        for (const auto& exchange : pcsc_fake::transcript())
            commands.push_back(exchange.command);
        return commands;
    }
    // The commands sent, each cut to its first n bytes.
    static std::vector<std::string> heads(std::size_t n)
    {
        std::vector<std::string> out;
        for (const auto& command : sent())
            out.push_back(cardsim::hex_line(
                cardsim::Bytes(command.begin(),
                               command.begin() + static_cast<std::ptrdiff_t>(std::min(n, command.size())))));
        return out;
    }
    static bool wasSent(const std::string& prefixHex)
    {
        const auto prefix = cardsim::from_hex(prefixHex);
        for (const auto& command : sent())
            if (command.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), command.begin()))
                return true;
        return false;
    }
    // Every answer to the signing command (the command beginning with commandHex) whose data is not a
    // whole 64-byte GOST R 34.10 signature fails the signature, whatever its status word says.
    void expectOnlyWholeSignatures(const std::string& commandHex, const std::function<void()>& sign) const
    {
        for (const std::size_t size : {0, 2, 36, 63, 65, 110, 128}) {
            SCOPED_TRACE(size);
            cardsim::Bytes answer(size, 0x5A);
            answer.insert(answer.end(), {0x90, 0x00});
            pcsc_fake::fault_on_command(cardsim::from_hex(commandHex), pcsc_fake::answer_fault(answer));
            EXPECT_THROW(sign(), DeviceError);
            expectNothingHeld();
        }
    }
    void expectNothingHeld() const
    {
        EXPECT_EQ(pcsc_fake::open_transactions(), 0);
        const auto counters = pcsc_fake::counters();
        EXPECT_EQ(counters.begins, counters.ends);
    }

    std::string reader = "Orvex Pelmo2Key 00 00";
    std::shared_ptr<Card> card;
};
