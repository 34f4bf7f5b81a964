// The VU_DER K token personality: a T=0 card with the key application DF "VUDerDF" (user PIN,
// PUK, key files) and the object DF "ORVKCS11", answering the token's command set.
// card-assumptions.txt beside this file lists what the simulator decides where the card's
// behaviour is not known.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "testing/cardsim/file_ops.h"
#include "testing/cardsim/gost_key.h"
#include "testing/cardsim/random_source.h"
#include "testing/cardsim/security_environment.h"
#include "testing/cardsim/reference_data.h"
#include "testing/cardsim/t0_card.h"

namespace cardsim {

class VuderCard : public T0Card {
public:
  static constexpr uint8_t USER_PIN = 0x05;
  static constexpr uint8_t PUK = 0x07;
  static constexpr int MAX_TRIES = 10;

  // A token carrying the whole application, with the given 8-byte PIN and PUK reference values.
  static std::unique_ptr<VuderCard> personalised(const Bytes& pin_value, const Bytes& puk_value);
  // A card without the application: only the MF.
  static std::unique_ptr<VuderCard> blank();

  Bytes atr() const override;
  void reset() override;

  // Test access to the token's state.
  File& mf() { return *mf_; }
  File* key_df() { return mf_->child(0x051F); }
  File* object_df() { return mf_->child(0xBF11); }
  File* find(std::initializer_list<uint16_t> path);
  using Secret = ReferenceData;
  Secret& secret(uint8_t ref) { return secrets_[ref]; }
  Bytes serial = {0x56, 0x44, 0x4B, 0x00, 0x00, 0x12, 0x34, 0x56};
  std::vector<Tlv> device_info = {{0x80, {'V', 'U', '_', 'D', 'E', 'R', ' ', 'K'}},
                                  {0x81, {'T', 'e', 's', 't', ' ', 't', 'o', 'k', 'e', 'n'}},
                                  {0x82, {'S', 'I', 'M'}},
                                  {0x83, {0x02, 0x00}}};
  // Puts a usable key file (as the token's own generation makes it) into slot n.
  File* add_key_file(int slot, bool gost2012 = true, int param_code = 1, uint8_t usage = 0x08);
  const GostKey* key_of(int slot) const;
  // The token's ATR (T=0, TA1 96, 14 historical bytes); tests may give the card another one.
  Bytes atr_value = {0x3B, 0x9E, 0x96, 0x00, 0x80, 0x31, 0xC0, 0x65, 0x4D,
                     0x53, 0x00, 0x00, 0x00, 0x72, 0xF7, 0x41, 0x81, 0x07};
  // Status word forced onto the next commands with this INS (0 = none).
  std::map<uint8_t, uint16_t> forced_sw;

protected:
  Response process(const Command& cmd) override;
  bool is_case2(uint8_t cla, uint8_t ins) const override;

private:
  VuderCard();
  Response get_data(const Command& cmd);
  Response put_data(const Command& cmd);
  Response device(const Command& cmd);
  Response verify(const Command& cmd);
  Response change_reference(const Command& cmd);
  Response reset_retry(const Command& cmd);
  Response forget(const Command& cmd);
  Response create_and_generate(const Command& cmd);
  Response public_key(const Command& cmd);
  Response perform_operation(const Command& cmd);
  Response challenge(const Command& cmd);
  Response key_agreement(const Command& cmd);
  bool user_verified() const;
  bool any_verified() const;

  std::unique_ptr<File> mf_;
  FileCursor at_;
  std::map<uint8_t, Secret> secrets_;
  std::map<int, std::unique_ptr<GostKey>> keys_;  // by key reference
  SecurityEnvironment env_;
  Bytes hash_input_;
  RandomSource random_;  // GET CHALLENGE
};

}  // namespace cardsim
