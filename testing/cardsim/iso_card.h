// A foreign card: a plain ISO 7816-4 T=1 card that none of the system's drivers knows (files,
// a PIN and a random source only). Its state comes from a small fixture text (load()) and stays
// with the object across resets and replugs. iso-card-assumptions.txt beside this file lists what
// the simulator decides on its own.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "testing/cardsim/file_ops.h"
#include "testing/cardsim/random_source.h"
#include "testing/cardsim/reference_data.h"
#include "testing/cardsim/t1_card.h"

namespace cardsim {

class IsoCard : public T1Card {
public:
  // Fixture lines: "atr HEX", "df PATH [name HEX]", "ef PATH HEX-CONTENT", "pin REF HEX-VALUE tries N",
  // "seed N", '#' comments; PATH is file ids from the MF, e.g. 3F00/5000/5001. Throws
  // std::invalid_argument naming a line it cannot read.
  static std::unique_ptr<IsoCard> load(const std::string& fixture_text);
  // The card of the built-in fixture: DF A0 00 00 00 01 50 00 (5000) with EF 5001 "Hello", EF 2F00, PIN 01 "1234".
  static std::unique_ptr<IsoCard> standard();

  Bytes atr() const override { return atr_; }
  void reset() override;

  File& mf() { return *mf_; }
  ReferenceData& pin(uint8_t ref) { return pins_[ref]; }

protected:
  Response process(const Command& cmd) override;

private:
  IsoCard();
  Response verify(const Command& cmd);
  Response challenge(const Command& cmd);
  bool any_verified() const;

  Bytes atr_;
  std::unique_ptr<File> mf_;
  FileCursor at_;
  std::map<uint8_t, ReferenceData> pins_;
  RandomSource random_;
};

}  // namespace cardsim
