#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "module/tests/scripted_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

extern "C" {
#include "module/src/p11.h"
#include "module/src/sc.h"
#include "module/src/sc_bound.h"
}

namespace {

using namespace didavo_test;

struct Transport : ::testing::Test {
  std::shared_ptr<ScriptedCard> card = std::make_shared<ScriptedCard>();
  sc_card conn{};

  void SetUp() override
  {
    pcsc_fake::reset();
    pcsc_fake::add_reader("Reader A");
    pcsc_fake::insert_card("Reader A", card, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
  }
  void TearDown() override
  {
    if (conn.card != 0)
      sc_disconnect(&conn);
  }
  void connect(const char* protocol) { ASSERT_EQ(sc_connect("Reader A", protocol, &conn), 0u); }
  uint32_t send(const Bytes& cmd, Bytes& response, uint32_t capacity = 258)
  {
    response.assign(capacity, 0);
    uint32_t len = capacity;
    uint32_t rc = sc_transmit(&conn, cmd.data(), static_cast<uint32_t>(cmd.size()), response.data(), &len);
    if (rc == 0)
      response.resize(len);
    return rc;
  }
  std::vector<std::string> sent()
  {
    std::vector<std::string> out;
    for (const auto& e : pcsc_fake::transcript())
      out.push_back(to_hex(e.command));
    return out;
  }
};

TEST_F(Transport, CaseFourLosesLeOnlyOverT0)
{
  struct Case {
    const char* protocol;
    std::string command;
    std::string sent;
  };
  const Case cases[] = {
      {"T0", "00 20 00 05 01 AA 01", "00 20 00 05 01 AA"},
      {"T1", "00 20 00 05 01 AA 01", "00 20 00 05 01 AA 01"},
      {"T0", "00 A4 00 04 00 00", "00 A4 00 04 00"},
      {"T0", "00 B0 00 00 FF", "00 B0 00 00 FF"},
      {"T0", "80 52 00 00", "80 52 00 00"},
  };
  for (const auto& c : cases) {
    connect(c.protocol);
    pcsc_fake::clear_transcript();
    Bytes response;
    ASSERT_EQ(send(hex(c.command), response), 0u);
    EXPECT_EQ(sent(), std::vector<std::string>{c.sent}) << c.protocol << " " << c.command;
    sc_disconnect(&conn);
  }
}

TEST_F(Transport, GetResponseChainsEveryPiece)
{
  connect("T0");
  Bytes sixteen(16), eight(8, 0xEE);
  for (int i = 0; i < 16; ++i)
    sixteen[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  card->answers = {hex("61 10"), [&] { Bytes b = sixteen; b.push_back(0x61); b.push_back(0x08); return b; }(),
                   [&] { Bytes b = eight; b.push_back(0x90); b.push_back(0x00); return b; }()};
  Bytes response;
  ASSERT_EQ(send(hex("00 A4 04 04 02 3F 00 01"), response), 0u);
  Bytes expected = sixteen;
  expected.insert(expected.end(), eight.begin(), eight.end());
  expected.push_back(0x90);
  expected.push_back(0x00);
  EXPECT_EQ(to_hex(response), to_hex(expected));
  EXPECT_EQ(sent(), (std::vector<std::string>{"00 A4 04 04 02 3F 00", "00 C0 00 00 10", "00 C0 00 00 08"}));
}

TEST_F(Transport, ResponseThatDoesNotFitStops)
{
  connect("T0");
  card->answers = {hex("61 10"), Bytes(18, 0x90)};
  Bytes response;
  EXPECT_EQ(send(hex("00 CA 00 01 01"), response, 8), RC_BAD_STATE);
}

TEST_F(Transport, AnswerWithoutStatusWordIsATransportError)
{
  connect("T0");
  for (size_t keep : {0u, 1u}) {
    pcsc_fake::short_answer_at_transmit(1, keep);
    Bytes response;
    EXPECT_EQ(send(hex("00 CA 00 01 01"), response), RC_SC_TRANSMIT) << keep;
  }
  // The same applies to a GET RESPONSE answer.
  card->answers = {hex("61 04")};
  pcsc_fake::short_answer_at_transmit(2, 1);
  Bytes response;
  EXPECT_EQ(send(hex("00 CA 00 01 01"), response), RC_SC_TRANSMIT);
}

TEST_F(Transport, ResetByAnotherApplicationIsRecoveredAtBegin)
{
  connect("T0");
  pcsc_fake::reset_card("Reader A");
  EXPECT_EQ(sc_begin(&conn), 0u);
  EXPECT_EQ(pcsc_fake::counters().last_reconnect_init, static_cast<DWORD>(SCARD_LEAVE_CARD));
  EXPECT_EQ(sc_end(&conn), 0u);
}

TEST_F(Transport, ResetCannotBeRecoveredWithoutAFixedProtocol)
{
  connect(nullptr);
  EXPECT_EQ(conn.protocol_word, 3u);
  pcsc_fake::reset_card("Reader A");
  EXPECT_EQ(sc_begin(&conn), RC_SC_TRANSACTION);
}

TEST_F(Transport, ResetNoticedAtEndFailsTheOperation)
{
  connect("T0");
  ASSERT_EQ(sc_begin(&conn), 0u);
  pcsc_fake::reset_card("Reader A");
  int resets_before = card->resets;
  EXPECT_EQ(sc_end(&conn), RC_SC_TRANSACTION);
  EXPECT_EQ(pcsc_fake::counters().last_reconnect_init, static_cast<DWORD>(SCARD_RESET_CARD));
  EXPECT_GT(card->resets, resets_before);
  // The connection works again afterwards.
  EXPECT_EQ(sc_begin(&conn), 0u);
  EXPECT_EQ(sc_end(&conn), 0u);
}

TEST_F(Transport, RemovedCardFailsEveryTransaction)
{
  connect("T0");
  pcsc_fake::remove_card("Reader A");
  EXPECT_EQ(sc_begin(&conn), RC_SC_TRANSACTION);
  EXPECT_EQ(sc_begin(&conn), RC_SC_TRANSACTION);
}

TEST_F(Transport, TransactionsNest)
{
  connect("T0");
  ASSERT_EQ(sc_begin(&conn), 0u);
  ASSERT_EQ(sc_begin(&conn), 0u);
  EXPECT_EQ(pcsc_fake::open_transactions(), 2);
  EXPECT_EQ(sc_end(&conn), 0u);
  EXPECT_EQ(sc_end(&conn), 0u);
  EXPECT_EQ(pcsc_fake::open_transactions(), 0);
  EXPECT_EQ(pcsc_fake::counters().max_depth, 2);
}

// Waits at most 20 s for the condition; the simulated card's own thread may still be finishing.
template <typename Condition> bool within_20s(Condition condition)
{
  for (int i = 0; i < 400 && !condition(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return condition();
}

// A card that stops answering held its caller (and with it the slot lock and the process) for good:
// past the time limit the call is given up with RC_SC_SILENT, the record holds no connection any more,
// and the reader refuses new connections at once until the call left behind returns; then its thread
// releases what it held and the reader serves again. A second connection to the reader, which waits
// behind the silent call, is given up the same way.
TEST_F(Transport, ACardThatStopsAnsweringIsGivenUpWithinTheTimeLimit)
{
  sc_set_time_limit(300);
  connect("T1");
  sc_card second{};
  ASSERT_EQ(sc_connect("Reader A", "T1", &second), 0u);
  pcsc_fake::fault_at_transmit(1, pcsc_fake::silent_fault());
  auto transmit = std::async(std::launch::async, [this] {
    Bytes response;
    return send(hex("00 CA 00 01 01"), response);
  });
  if (transmit.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    pcsc_fake::remove_card("Reader A");
    FAIL() << "the transmission still waits for the card after 20 s";
  }
  EXPECT_EQ(transmit.get(), RC_SC_SILENT);
  EXPECT_EQ(conn.card, 0);
  EXPECT_EQ(conn.context, 0);
  EXPECT_EQ(pcsc_fake::silent_exchanges(), 1);
  auto begin = std::async(std::launch::async, [&second] { return sc_begin(&second); });
  if (begin.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    pcsc_fake::remove_card("Reader A");
    FAIL() << "the second connection's transaction still waits after 20 s";
  }
  EXPECT_EQ(begin.get(), RC_SC_SILENT);
  // every later call on the records answers so at once, and so does a new connection to the reader
  EXPECT_EQ(sc_begin(&conn), RC_SC_SILENT);
  Bytes response;
  EXPECT_EQ(send(hex("00 CA 00 01 01"), response), RC_SC_SILENT);
  sc_card again{};
  EXPECT_EQ(sc_connect("Reader A", "T1", &again), RC_SC_SILENT);
  EXPECT_EQ(pcsc_fake::silent_exchanges(), 1);

  pcsc_fake::remove_card("Reader A");
  EXPECT_TRUE(within_20s([] { return !sc_reader_silent("Reader A"); }));
  EXPECT_TRUE(within_20s([] { return pcsc_fake::open_handles() == 0; }));
  EXPECT_EQ(sc_disconnect(&second), RC_SC_DISCONNECT);
  EXPECT_EQ(sc_disconnect(&conn), RC_SC_DISCONNECT);
  pcsc_fake::insert_card("Reader A", card, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
  connect("T1");
  EXPECT_EQ(sc_begin(&conn), 0u);
  EXPECT_EQ(sc_end(&conn), 0u);
  sc_set_time_limit(0);
}

TEST_F(Transport, ConnectFailsOnAnEmptyReader)
{
  pcsc_fake::add_reader("Reader B");
  sc_card other{};
  EXPECT_EQ(sc_connect("Reader B", "T0", &other), RC_SC_CONNECT);
  EXPECT_EQ(other.context, 0) << "the record's own context is released again";
}

TEST_F(Transport, DisconnectReleasesTheFileCache)
{
  connect("T0");
  static int released;
  released = 0;
  conn.cache = &released;
  conn.cache_release = [](void* c) { ++*static_cast<int*>(c); };
  EXPECT_EQ(sc_disconnect(&conn), 0u);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(conn.cache, nullptr);
  EXPECT_EQ(sc_disconnect(nullptr), RC_BAD_STATE);
}

TEST_F(Transport, ReaderListsByAtrComeLastMatchFirst)
{
  pcsc_fake::add_reader("Reader B");
  pcsc_fake::add_reader("Reader C");
  struct OtherAtr : ScriptedCard {
    Bytes atr() const override { return {0x3B, 0x02, 0x14, 0x51}; }
  };
  pcsc_fake::insert_card("Reader B", std::make_shared<OtherAtr>());
  pcsc_fake::insert_card("Reader C", std::make_shared<ScriptedCard>());
  Bytes pattern = hex("3B 02 14 50"), mask = hex("FF FF FF FF");
  char* list = nullptr;
  ASSERT_EQ(sc_get_rds_list_by_atr(&list, pattern.data(), mask.data(), 4), 0u);
  EXPECT_EQ(std::string(list, 19), std::string("Reader C\0Reader A\0\0", 19));
  free(list);
  EXPECT_EQ(sc_validate_by_name_and_atr("Reader A", pattern.data(), mask.data(), 4), 0u);
  EXPECT_EQ(sc_validate_by_name_and_atr("Reader B", pattern.data(), mask.data(), 4), RC_SC_READERS);
  Bytes loose = hex("FF FF FF 00");
  EXPECT_EQ(sc_validate_by_name_and_atr("Reader B", pattern.data(), loose.data(), 4), 0u);
  EXPECT_EQ(sc_validate_by_name_and_atr("Reader B", pattern.data(), mask.data(), 3), RC_SC_READERS);
}

TEST_F(Transport, StatusWaitWakesWhenAReaderOrCardArrives)
{
  SCARD_READERSTATE states[2] = {};
  states[0].szReader = "\\\\?PnP?\\Notification";
  states[1].szReader = "Reader A";
  states[0].dwCurrentState = states[1].dwCurrentState = SCARD_STATE_UNAWARE;
  ASSERT_EQ(sc_actualize_props(states, 2), 0u);
  EXPECT_EQ(states[0].dwEventState >> 16, 1u) << "one reader";
  EXPECT_TRUE(states[1].dwEventState & SCARD_STATE_PRESENT);
  for (auto& st : states)
    st.dwCurrentState = st.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
  std::thread plug([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pcsc_fake::add_reader("Reader B");
  });
  ASSERT_EQ(sc_actualize_props(states, 2), 0u);
  plug.join();
  EXPECT_TRUE(states[0].dwEventState & SCARD_STATE_CHANGED);
  EXPECT_EQ(states[0].dwEventState >> 16, 2u);
  EXPECT_FALSE(states[1].dwEventState & SCARD_STATE_CHANGED);
}

TEST_F(Transport, AtrAfterAReset)
{
  connect("T0");
  uint8_t atr[SC_MAX_ATR];
  uint32_t len = 0;
  ASSERT_EQ(sc_atr(&conn, atr, &len), 0u);
  EXPECT_EQ(to_hex(Bytes(atr, atr + len)), "3B 02 14 50");
  EXPECT_EQ(pcsc_fake::counters().last_reconnect_init, static_cast<DWORD>(SCARD_RESET_CARD));
}

TEST(TransportReaders, ListIsEmptyWithoutReaders)
{
  pcsc_fake::reset();
  char* list = nullptr;
  ASSERT_EQ(sc_get_rds_list(&list), 0u);
  EXPECT_EQ(list[0], '\0');
  free(list);
  pcsc_fake::add_reader("One");
  ASSERT_EQ(sc_get_rds_list(&list), 0u);
  EXPECT_EQ(std::string(list, 5), std::string("One\0\0", 5));
  free(list);
}

}  // namespace
