// The ISO 7816-4 file commands any personality can answer from its File tree: SELECT by id, name and
// path, the first/next walk, READ BINARY and UPDATE BINARY.
#pragma once

#include "testing/cardsim/file_system.h"
#include "testing/cardsim/t0_card.h"

namespace cardsim {

struct FileCursor {
  File* mf = nullptr;
  File* current_df = nullptr;
  File* current = nullptr;
  void to_mf() { current_df = current = mf; }
};

Response select_file(FileCursor& at, const Command& cmd);
Response read_binary(const FileCursor& at, const Command& cmd);
// allowed: the card's access rule for writing holds (else 6982, after the file checks).
Response update_binary(const FileCursor& at, const Command& cmd, bool allowed);
// The file at a path of ids below the MF ("3F00" itself is the MF), or nullptr.
File* find_path(File& mf, const std::vector<uint16_t>& path);

}  // namespace cardsim
