// What a Rutoken ECP keeps for its PKCS#11 library, answered by proprietary commands (CLA 80): data
// objects that the library fills and reads as it likes (private ones only after the PIN), and key pairs
// made, used and deleted on the card. rutoken-ecp-2-assumptions.txt beside this file lists the commands.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "testing/cardsim/gost_key.h"
#include "testing/cardsim/t0_card.h"

namespace cardsim {

class RutokenObjectStore {
public:
  RutokenObjectStore();
  ~RutokenObjectStore();
  RutokenObjectStore(const RutokenObjectStore&) = delete;
  RutokenObjectStore& operator=(const RutokenObjectStore&) = delete;

  // The answer to an object or key command; nothing for any other instruction.
  std::optional<Response> process(const Command& cmd, bool pin_verified);

  size_t object_count() const { return objects_.size(); }
  size_t key_count() const { return keys_.size(); }

private:
  struct Object {
    bool is_private = false;
    Bytes value;
  };
  struct Key;

  Response list(bool pin_verified) const;
  Response read(const Command& cmd, bool pin_verified) const;
  Response write(const Command& cmd);
  Response erase(const Command& cmd);
  Response generate(const Command& cmd);
  Response public_key(const Command& cmd) const;
  Response sign(const Command& cmd) const;
  Response agree(const Command& cmd) const;
  Response delete_key(const Command& cmd);
  Response verify(const Command& cmd) const;

  std::map<uint16_t, Object> objects_;
  std::map<uint16_t, std::unique_ptr<Key>> keys_;
  uint16_t next_object_ = 1;
  uint16_t next_key_ = 1;
};

}  // namespace cardsim
