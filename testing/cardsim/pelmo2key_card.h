// The maker's card applet as a T=1 card: the application DF D0 01 with its PIN file (00 7F), key
// password files (00 k-1), key files (00 k), public-key slots (00 7D, 00 7E), key-information records
// (C0 k) and packed documents (A0 01..A0 04); the MF reports its free memory. pelmo2key-assumptions.txt
// beside this file lists what the simulator decides where the applet's behaviour is not known.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "testing/cardsim/file_ops.h"
#include "testing/cardsim/gost_key.h"
#include "testing/cardsim/reference_data.h"
#include "testing/cardsim/t1_card.h"

namespace cardsim {

class Pelmo2KeyCard : public T1Card {
public:
  struct Options {
    std::string chip = "ST19";
    bool initialised = true;            // A0 01 present (the applet has been set up)
    Bytes pin_hash;                     // 8-byte hash of the store PIN; empty: no PIN file
    std::string legacy_document;        // XML text packed into A0 01 (empty: an empty file)
    bool unfinished_write = false;      // the document also sits in A0 02, as if a write stopped
    int serial_retries = 0;             // answers not yet ready before the serial comes
    uint16_t free_memory = 0x8000;      // tag 81 of the MF's proprietary information
  };
  static constexpr int MAX_TRIES = 10;

  explicit Pelmo2KeyCard(const Options& options);
  Pelmo2KeyCard() : Pelmo2KeyCard(Options{}) {}

  Bytes atr() const override;
  void reset() override;

  // Test access.
  File& mf() { return *mf_; }
  File* app() { return mf_->child(0xD001); }
  File* find(std::initializer_list<uint16_t> path);
  const GostKey* key_of(uint8_t key_id) const;
  ReferenceData* reference(uint8_t ref);
  Bytes serial = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  Bytes last_seed;                       // the 32 bytes of the last key generation
  Bytes historical_bytes;                // what PUT DATA 5F52 stored
  uint16_t put_data_sw = 0x9000;         // answer to PUT DATA (6A84: no room)
  std::map<uint8_t, uint16_t> forced_sw; // by INS, for every later command with it
  int serial_retries = 0;
  std::string chip() const { return chip_; }

protected:
  Response process(const Command& command) override;
  bool answers_without_le(const Command&) const override { return true; }
  // Hook for the device with a screen: PSO commands this applet does not know.
  virtual Response extra_operation(const Command&) { return Response::status(0x6A86); }
  virtual Response proprietary(const Command&) { return Response::status(0x6E00); }

  // The environment MSE set: key reference for signing, for verifying, and the hash mode.
  int sign_ref_ = -1;
  int verify_ref_ = -1;
  bool device_hashes_ = false;
  bool password_verified(uint16_t fid) const;
  // r then s of the key in the signing environment over a hash given as a little-endian number,
  // each half little-endian; a failing status otherwise.
  Response sign_digest(const Bytes& digest_le);

private:
  Response select(const Command& cmd);
  Response read(const Command& cmd);
  Response update(const Command& cmd);
  Response create(const Command& cmd);
  Response remove(const Command& cmd);
  Response activate(const Command& cmd);
  Response verify(const Command& cmd);
  Response change_reference(const Command& cmd);
  Response key_pair(const Command& cmd);
  Response environment(const Command& cmd);
  Response operation(const Command& cmd);
  Response device(const Command& cmd);
  bool may_change() const;
  // Positions in a transparent EF's security attributes (tag 86): 00 always, FF never, any other
  // byte the reference (password file 00 r of D0 01) that must be verified.
  enum class Access { Read = 0, Update = 2, Delete = 3, Activate = 4 };
  bool may(const File* f, Access access) const;
  File* password_file(uint8_t ref) const;
  // A two-byte id in the data selects that child of the current DF first.
  Response select_child(const Command& cmd);

  std::unique_ptr<File> mf_;
  FileCursor at_;
  std::map<const File*, ReferenceData> refs_;
  std::set<const File*> verified_;
  std::map<const File*, std::unique_ptr<GostKey>> keys_;
  std::string chip_;
};

// The 10-byte-header packed form of a key-information document, as the applet's host software writes it.
Bytes pack_keys_document(const std::string& xml);

}  // namespace cardsim
