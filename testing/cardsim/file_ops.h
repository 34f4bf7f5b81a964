// The ISO 7816-4 file commands any personality can answer from its File tree: SELECT by id, name and
// path, the first/next walk, READ BINARY, UPDATE BINARY, CREATE FILE, DELETE FILE and the life cycle
// (ACTIVATE 05, DEACTIVATE 04). `allowed` is the card's own access rule for the change (else 6982).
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
// CREATE FILE from an FCP template (62: 82 kind, 83 id, 80 size, 84 name, 86 security attributes) in
// the current DF; the new file has life cycle 01 and becomes the current one.
Response create_file(FileCursor& at, const Command& cmd, bool allowed);
// DELETE FILE of the current file (not the MF, not one marked undeletable).
Response delete_file(FileCursor& at, bool allowed);
Response set_life_cycle(const FileCursor& at, uint8_t lcs, bool allowed);
// The file at a path of ids below the MF ("3F00" itself is the MF), or nullptr.
File* find_path(File& mf, const std::vector<uint16_t>& path);

}  // namespace cardsim
