#pragma once

#include "testing/cardsim/replay_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// A fresh fake PC/SC service per test, reset again afterwards so a failing test leaves nothing behind.
class PcscTest : public ::testing::Test
{
  protected:
    static constexpr const char* reader = "Orvex Sim 00 00";

    void SetUp() override { pcsc_fake::reset(); }
    void TearDown() override { pcsc_fake::reset(); }

    // A card in the reader that answers exactly the given transcript.
    std::shared_ptr<cardsim::ReplayCard> insert(const std::string& transcript, DWORD protocols = SCARD_PROTOCOL_T0)
    {
        auto card = std::make_shared<cardsim::ReplayCard>(cardsim::Transcript::parse(transcript));
        pcsc_fake::add_reader(reader);
        pcsc_fake::insert_card(reader, card, protocols);
        return card;
    }
};
