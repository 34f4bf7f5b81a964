// The VU_DER K token as a T=1 card: the MF with the serial (data object D1), the application DF D0 01
// with the PIN flag (data object 01) and the key-information and certificate files, and the key
// application "VUDerDF" with the user PIN (7F), key slots 00 k with their passwords at k - 1 and three
// root keys that certify public keys for the token's own signature checks.
// zidevuzuz-assumptions.txt beside this file lists what the simulator decides where the token's
// behaviour is not known. Not to be confused with VuderCard, the module's token personality.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "testing/cardsim/file_ops.h"
#include "testing/cardsim/gost_key.h"
#include "testing/cardsim/reference_data.h"
#include "testing/cardsim/t1_card.h"

namespace cardsim {

class ZidevUzuzCard : public T1Card {
public:
  struct Options {
    std::string serial = "ZU-0123456789";  // data object D1 of the MF
    Bytes pin_hash;                        // the user PIN's 8-byte hash; empty: no PIN set (flag 00)
    bool crypto_pro_printer = false;       // the CSP's "CP_PRNT" application is present
  };
  static constexpr int MAX_TRIES = 10;
  static constexpr uint8_t FIRST_SLOT = 6;
  static constexpr uint8_t LAST_SLOT = 118;

  explicit ZidevUzuzCard(const Options& options);
  ZidevUzuzCard() : ZidevUzuzCard(Options{}) {}

  Bytes atr() const override;
  void reset() override;

  // Test access.
  File& mf() { return *mf_; }
  File* app() { return mf_->child(0xD001); }
  const GostKey* key_of(uint8_t slot) const;
  ReferenceData* reference(uint8_t ref);
  // The key status table as the token answers it (120 bytes: byte k - 1 is 00 while slot k holds its
  // initial password, byte k is 1F while the slot holds no key).
  Bytes status_table() const;
  std::optional<Bytes> status_table_answer;  // answered instead of the table when set
  std::map<uint8_t, uint16_t> forced_sw;      // by INS, for every later command with it
  uint16_t pin_flag_sw = 0x9000;             // answer of GET DATA 00 01 (6200: not set up)
  bool pin_flag_without_data = false;
  int verify_count = 0;                       // VERIFY commands with data since the card was made

private:
  Response process(const Command& cmd) override;
  bool answers_without_le(const Command&) const override { return true; }
  Response select(const Command& cmd);
  Response get_data(const Command& cmd);
  Response put_data(const Command& cmd);
  Response verify(const Command& cmd);
  Response change_reference(const Command& cmd);
  Response environment(const Command& cmd);
  Response operation(const Command& cmd);
  Response generate(const Command& cmd);
  Response delete_key(const Command& cmd);
  Response read_public_key();
  Response end_root_check(const Command& cmd);
  Response file_change(const Command& cmd);
  bool verified(uint8_t ref) const;
  bool in_key_application() const { return at_.current_df == key_app_; }
  // The root key (by code 1..3) whose private key, public key or password reference this is, or 0.
  int root_by_private(int ref) const;
  int root_by_public(int ref) const;

  std::unique_ptr<File> mf_;
  File* key_app_ = nullptr;
  FileCursor at_;
  std::map<uint8_t, ReferenceData> refs_;
  std::map<uint8_t, std::unique_ptr<GostKey>> keys_;       // by slot
  std::map<int, std::unique_ptr<GostKey>> root_keys_;      // by parameter-set code
  std::map<int, int> key_codes_;                            // parameter-set code of each slot's key
  int sign_ref_ = -1;
  int verify_ref_ = -1;
  bool hash_template_ = false;
  Bytes hashed_body_;                     // what PSO HASH was given, for the next PSO COMPUTE
  bool body_hashed_ = false;
  Bytes pending_certificate_;             // the body of 10 2A 00 BE, for 00 2A 00 AE
  std::unique_ptr<GostKey> certified_key_;  // the public key the last certificate check left
};

}  // namespace cardsim
