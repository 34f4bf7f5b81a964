// A connected simulated token: the VU_DER K personality in a reader of the test PC/SC library.
#pragma once

#include <gtest/gtest.h>

#include "module/tests/scripted_card.h"
#include "testing/cardsim/vuder_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

extern "C" {
#include "module/src/app.h"
#include "module/src/p11.h"
#include "module/src/sc.h"
}

namespace didavo_test {

class TokenTest : public ::testing::Test {
protected:
  const Bytes pin = hex("01 02 03 04 05 06 07 08");
  const Bytes puk = hex("A1 A2 A3 A4 A5 A6 A7 A8");
  std::shared_ptr<cardsim::VuderCard> card;
  sc_card conn{};

  void SetUp() override
  {
    pcsc_fake::reset();
    pcsc_fake::add_reader("Sim Reader 00");
    card = std::shared_ptr<cardsim::VuderCard>(cardsim::VuderCard::personalised(pin, puk).release());
    insert_and_connect();
  }
  void TearDown() override { sc_disconnect(&conn); }
  void insert_and_connect()
  {
    pcsc_fake::insert_card("Sim Reader 00", card);
    ASSERT_EQ(sc_connect("Sim Reader 00", "T0", &conn), 0u);
    pcsc_fake::clear_transcript();
  }
  void login() { ASSERT_EQ(app_verify_pin(&conn, pin.data(), 8), 0u); }
  std::vector<std::string> sent()
  {
    std::vector<std::string> out;
    for (const auto& e : pcsc_fake::transcript())
      out.push_back(to_hex(e.command));
    pcsc_fake::clear_transcript();
    return out;
  }
};

}  // namespace didavo_test
