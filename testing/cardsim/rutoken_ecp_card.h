// The Rutoken ECP outside the 2.0 family as a T=1 card: state byte and serial by GET DATA, the global
// user PIN (reference 2) with its tries query, a local password per key (0x80 | k), key objects filed
// by their CREATE FILE template under 10 00 10 00 (passwords 60 05, private keys 60 01, public keys
// 60 02), ordinary files anywhere, signatures and public keys with each half reversed, 6996 for a
// signature that does not verify, and the self tests. rutoken-ecp-assumptions.txt beside this file lists
// what the simulator decides where the token's behaviour is not known.
#pragma once

#include <map>
#include <memory>
#include <set>

#include "testing/cardsim/file_ops.h"
#include "testing/cardsim/gost_key.h"
#include "testing/cardsim/reference_data.h"
#include "testing/cardsim/rutoken_object_store.h"
#include "testing/cardsim/t1_card.h"

namespace cardsim {

class RutokenEcpCard : public T1Card {
public:
  struct Options {
    uint8_t state = 0x19;                                      // first byte of GET DATA 01 83
    Bytes serial = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2A};
    Bytes pin = {'1', '2', '3', '4', '5', '6', '7', '8'};      // the global PIN in Windows-1251 bytes
    bool family_2_0 = false;                                   // GET DATA 01 89 answers as a 2.0 token
    bool model_2100 = false;                                   // ... as its 2100 variant
    bool pin_changed = false;                                  // the PIN is no longer the factory one
    bool with_application_df = true;                           // D0 01 exists
  };
  static constexpr int PIN_TRIES = 10;
  static constexpr int LOCAL_TRIES = 6;

  explicit RutokenEcpCard(const Options& options);
  RutokenEcpCard() : RutokenEcpCard(Options{}) {}

  Bytes atr() const override;
  void reset() override;

  // Test access.
  File& mf() { return *mf_; }
  File* find(std::initializer_list<uint16_t> path);
  const GostKey* key_of(uint8_t k) const;
  ReferenceData& pin() { return pin_; }
  ReferenceData* local_password(uint8_t k);
  Bytes serial;
  Bytes model_answer;                     // GET DATA 01 89
  bool tries_query_answers_ok = false;    // a VERIFY without data answers 9000 even after a miss
  std::map<uint8_t, uint16_t> self_test_sw;  // by P1 of 80 7E
  std::map<uint8_t, Bytes> self_test_data;   // by P1 of 80 7E
  std::map<uint8_t, uint16_t> forced_sw;     // by INS, for every later command with it
  std::map<uint8_t, Bytes> forced_data;      // by INS: answered with 9000 instead of the real answer
  bool repeat_in_walk = false;            // "next file" answers the same file again and again
  bool short_ids_in_walk = false;         // the walk lists files with a one-byte id
  bool pin_changed = false;               // GET DATA 01 8B; set by a change of the PIN
  RutokenObjectStore& store() { return store_; }

private:
  Response process(const Command& cmd) override;
  bool answers_without_le(const Command&) const override { return true; }
  Response get_data(const Command& cmd);
  Response select(const Command& cmd);
  Response verify(const Command& cmd);
  Response change_reference(const Command& cmd);
  Response create(const Command& cmd);
  Response remove(const Command& cmd);
  Response key_pair(const Command& cmd);
  Response environment(const Command& cmd);
  Response operation(const Command& cmd);
  Response self_test(const Command& cmd);
  File* objects(uint16_t df);
  bool local_verified(uint8_t k) const;
  // The key of public or private object k with the template's parameter code n.
  int code_of(uint8_t k) const;

  std::unique_ptr<File> mf_;
  FileCursor at_;
  ReferenceData pin_;
  std::map<uint8_t, ReferenceData> locals_;   // by key id
  std::map<uint8_t, std::unique_ptr<GostKey>> keys_;
  std::map<uint8_t, uint8_t> param_codes_;    // n of each private-key object
  int sign_key_ = -1;
  RutokenObjectStore store_;
};

}  // namespace cardsim
