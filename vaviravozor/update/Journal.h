#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// The record of an update in progress, kept in the installation folder from the moment the backup is
// complete until every file is in place (or put back). An update found with its record at the next
// update or server start was cut short: it is rolled back from the record, never deleted. The
// launcher script reads the same record, so its form is plain: one line per step of the roll-back,
// in the order they run, fields separated by tabs, "-" for an empty field:
//   N  -     -      -       <file>    a file the update created: removed
//   D  -     -      -       <folder>  a folder it created (innermost first): removed when empty
//   R  <mode> <aside> <backup> <file> a file it replaces: its former content is the aside link when that
//                                     exists, else the backup copy, with the mode (the file in place may
//                                     be the update's: it is put back unless it equals the copy)
namespace update
{

struct Layout;

struct JournalStep {
    char kind = 'N'; // 'N', 'D' or 'R'
    mode_t mode = 0;
    std::string aside;
    std::string backup;
    std::string path;
};

using Journal = std::vector<JournalStep>;

// host + "/update.journal".
std::string journalPath(const Layout& layout);

// Held by an update while it runs: an exclusive flock on the installation folder itself, which the
// launcher script takes too before it rolls back a record, so that it never rolls back an update that
// is still running, and the sweeps of leftovers before they remove anything. Waits for an update of
// another process to end; with wait unset it is not held when another holds it.
class UpdateLock
{
  public:
    explicit UpdateLock(const Layout& layout, bool wait = true);
    ~UpdateLock();
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    bool held() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Writes the record whole (replacing any former one) and flushed; WriteFileError.
void writeJournal(const Layout& layout, const Journal& journal);
// The record of an update cut short; nothing when there is none. ReadFileError when one exists
// but cannot be read or understood (nothing may then be deleted).
std::optional<Journal> readJournal(const Layout& layout);
// True when no record is left, its removal flushed.
bool removeJournal(const Layout& layout);

// Runs the roll-back steps in order, removing the temporary files an ended write left beside each file,
// and flushes the folders it changed: once it returns, the record may go. Throws WriteFileError naming
// the first file that could not be put back; the record, the backup and the aside files stay for the
// next attempt.
void rollBackSteps(const Journal& journal);

} // namespace update
