// The JaCarta GOST applet as a T=1 card: applet data, guest and user modes, an object store of private
// and public keys with typed attributes, GOST R 34.10-2001 key generation, signing and verification,
// and self-test answers of its own. jacarta-assumptions.txt beside this file lists what the simulator
// decides where the applet's behaviour is not known.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>

#include "testing/cardsim/gost_key.h"
#include "testing/cardsim/t1_card.h"

namespace cardsim {

class JaCartaCard : public T1Card {
public:
  using AttributeId = std::array<uint8_t, 4>;
  struct Object {
    uint8_t type = 0;  // 1 private key, 2 public key, 3 another object (certificate, data)
    std::map<AttributeId, Bytes> attributes;
    std::shared_ptr<GostKey> key;  // the key pair of a private key
  };
  struct Options {
    bool initialised = true;       // state flag 0400
    Bytes pin;                     // the user PIN (Windows-1251 bytes); empty: none set
    uint8_t pin_try_limit = 10;
    bool numbers_from_top = false;  // new keys take the largest free odd id instead of the smallest
    // The GOST 2.0 model: chip data, GOST R 34.10-2012 keys, public objects open in the guest mode and an
    // administrator PIN.
    bool gost2 = false;
    Bytes admin_pin;               // the administrator PIN (GOST 2.0); empty: none
  };
  static const Bytes AID;

  explicit JaCartaCard(const Options& options);
  JaCartaCard() : JaCartaCard(Options{}) {}

  Bytes atr() const override;
  void reset() override;

  // Test access.
  std::map<uint8_t, Object> objects;
  Bytes serial = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71};
  Bytes pin;
  uint8_t pin_try_limit;
  uint8_t pin_tries_failed = 0;
  bool user_mode = false;
  bool admin_mode = false;
  Bytes admin_pin;
  uint8_t admin_tries_failed = 0;
  std::optional<uint16_t> forced_flags;   // state flags answered instead of the real ones
  size_t applet_data_size = 24;           // the applet data are cut or padded to this length
  std::map<uint8_t, uint16_t> forced_sw;  // by INS, for every later command with it
  std::optional<uint8_t> altered_self_test;  // P1 of the self test whose answer is changed
  // The key pair of private-key object k; null when there is none.
  const GostKey* key_of(uint8_t id) const;
  // The self-test answer for a P1 and its input; a status of its own otherwise.
  static Response self_test(uint8_t p1, const Bytes& input);

protected:
  Response process(const Command& command) override;
  bool answers_without_le(const Command&) const override { return true; }

private:
  Response applet(const Command& cmd);
  Response pin_command(const Command& cmd);
  Response objects_command(const Command& cmd);
  Response object_command(const Command& cmd);
  Response attribute_command(const Command& cmd);
  Response signature_command(const Command& cmd);
  Response check_pin(const Bytes& presented);
  Response check_admin_pin(const Bytes& presented);
  Response chip_data() const;
  Response generate_at(uint8_t k, uint8_t code);
  // Whether the command may run in the current mode.
  bool allowed(const Command& cmd) const;
  Object* object_at(const Bytes& data);
  std::optional<uint8_t> free_key_id() const;

  bool numbers_from_top_;
  bool gost2_;
  bool initialised_;
  bool selected_ = false;
};

}  // namespace cardsim
