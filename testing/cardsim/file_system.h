// An ISO 7816-4 file tree with the control parameters (FCP, template 62) a card returns on SELECT.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/cardsim/card.h"

namespace cardsim {

struct Tlv {
  uint8_t tag;
  Bytes value;
};

Bytes encode_tlvs(const std::vector<Tlv>& items);

struct File {
  static constexpr uint8_t KIND_DF = 0x38;
  static constexpr uint8_t KIND_TRANSPARENT = 0x01;
  static constexpr uint8_t KIND_OBJECT = 0x11;

  uint16_t fid = 0;
  uint8_t kind = KIND_TRANSPARENT;        // tag 82
  Bytes name;                             // tag 84, DFs only
  std::optional<uint8_t> lcs = 0x05;      // tag 8A
  Bytes sa;                               // tag 86
  std::vector<Tlv> proprietary;           // template A5 (left out when empty)
  std::optional<uint16_t> size;           // tag 80 (transparent files: the content's size)
  std::optional<uint16_t> size81;         // tag 81
  std::vector<Tlv> extra;                 // further items appended to template 62 as they are
  Bytes content;
  std::map<uint8_t, Bytes> data_objects;  // GET DATA / PUT DATA in a DF
  bool undeletable = false;
  std::vector<std::unique_ptr<File>> children;
  File* parent = nullptr;

  bool is_df() const { return kind == KIND_DF; }
  Bytes fcp() const;
  File* child(uint16_t id) const;
  File* add(std::unique_ptr<File> f);
  void remove_child(const File* f);
  // The proprietary item with this tag, or nullptr.
  Tlv* a5(uint8_t tag);
  // Finds a DF by name anywhere below this one (this one included).
  File* find_df_by_name(const Bytes& df_name);
};

}  // namespace cardsim
