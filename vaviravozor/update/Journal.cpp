#include "vaviravozor/update/Journal.h"

#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"
#include "base/fs/TemporaryFiles.h"
#include "vaviravozor/update/Layout.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>

namespace update
{
namespace
{

constexpr char NO_FIELD[] = "-";
constexpr std::size_t FIELDS = 5;

std::string field(const std::string& text)
{
    return text.empty() ? NO_FIELD : text;
}

std::string fromField(const std::string& text)
{
    return text == NO_FIELD ? std::string() : text;
}

std::string modeText(mode_t mode)
{
    std::ostringstream text;
    text << std::oct << (mode & 07777);
    return text.str();
}

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (auto tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

JournalStep parseStep(const std::string& line, const std::string& path)
{
    const auto fields = splitTabs(line);
    if (fields.size() != FIELDS || fields[0].size() != 1 || fields[4].empty() || fields[4][0] != '/')
        throw filesys::ReadFileError(path);
    JournalStep step{fields[0][0], 0, fromField(fields[2]), fromField(fields[3]), fields[4]};
    if (step.kind == 'R') {
        std::size_t used = 0;
        try {
            step.mode = static_cast<mode_t>(std::stoul(fields[1], &used, 8));
        } catch (const std::exception&) {
        }
        if (used == 0 || used != fields[1].size() || step.mode > 07777 || step.aside.empty() ||
            step.backup.empty())
            throw filesys::ReadFileError(path);
    } else if (step.kind != 'N' && step.kind != 'D') {
        throw filesys::ReadFileError(path);
    }
    return step;
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first {
    };
    struct stat second {
    };
    return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool isFolder(const std::string& path)
{
    struct stat status {
    };
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool exists(const std::string& path)
{
    struct stat status {
    };
    return ::lstat(path.c_str(), &status) == 0;
}

bool sameContent(const std::string& path, const filesys::Bytes& content, mode_t mode)
{
    struct stat status {
    };
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 07777) != mode)
        return false;
    try {
        return filesys::readFile(path, 0, 0) == content;
    } catch (const std::exception&) {
        return false;
    }
}

void putBack(const JournalStep& step)
{
    if (exists(step.aside)) {
        // The aside link is the former file itself (mode and owner included); while the file was
        // not replaced yet, both names are one file and the aside name is all there is to remove.
        if (sameFile(step.aside, step.path)) {
            ::unlink(step.aside.c_str());
            return;
        }
        if (::rename(step.aside.c_str(), step.path.c_str()) != 0)
            throw filesys::WriteFileError(step.path);
        return;
    }
    // Without its aside link (removed by someone, or lost with a power cut) the file in place may be the
    // update's: the backup copy alone tells, and it is put back unless the file already is that copy.
    filesys::Bytes former;
    try {
        former = filesys::readFile(step.backup, 0, 0);
    } catch (const std::exception&) {
        if (exists(step.path))
            return; // no copy to tell by: the file in place is the only one left
        throw filesys::WriteFileError(step.path);
    }
    if (sameContent(step.path, former, step.mode))
        return;
    try {
        filesys::writeFileAtomicallyWithMode(step.path, former, step.mode);
    } catch (const std::exception&) {
        throw filesys::WriteFileError(step.path);
    }
}

} // namespace

std::string journalPath(const Layout& layout)
{
    return layout.hostFolder + "/update.journal";
}

UpdateLock::UpdateLock(const Layout& layout, bool wait)
    : fd_(::open(layout.hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (fd_ < 0)
        return;
    int locked;
    do
        locked = ::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

UpdateLock::~UpdateLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void writeJournal(const Layout& layout, const Journal& journal)
{
    std::string text;
    for (const JournalStep& step : journal) {
        const std::string mode = step.kind == 'R' ? modeText(step.mode) : NO_FIELD;
        text += std::string(1, step.kind) + "\t" + mode + "\t" + field(step.aside) + "\t" + field(step.backup) +
                "\t" + step.path + "\n";
    }
    filesys::writePrivateFileAtomically(journalPath(layout), filesys::Bytes(text.begin(), text.end()));
}

std::optional<Journal> readJournal(const Layout& layout)
{
    const std::string path = journalPath(layout);
    if (!exists(path))
        return std::nullopt;
    const auto bytes = filesys::readFile(path, 0, 0);
    const std::string text(bytes.begin(), bytes.end());
    Journal journal;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos)
            throw filesys::ReadFileError(path); // cut short: not a record this program wrote whole
        journal.push_back(parseStep(text.substr(start, end - start), path));
        start = end + 1;
    }
    return journal;
}

bool removeJournal(const Layout& layout)
{
    // Flushed at once: the aside links and the backup it names go only after it, so that a power cut
    // never leaves a record without the files it needs.
    const std::string path = journalPath(layout);
    return filesys::removeFile(path) && filesys::flushFolderOf(path);
}

void rollBackSteps(const Journal& journal)
{
    std::set<std::string> changed;
    for (const JournalStep& step : journal) {
        // The temporary file of a write the update was ended in (only a writer that is gone leaves
        // one that goes).
        filesys::removeLeftoverTemporaries(step.path);
        switch (step.kind) {
        case 'N':
            // Gone already, or never made (a file stood where its folder was to be): nothing to remove.
            if (::unlink(step.path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
                throw filesys::WriteFileError(step.path);
            break;
        case 'D':
            ::rmdir(step.path.c_str()); // a folder someone else filled meanwhile stays
            break;
        default:
            putBack(step);
        }
        changed.insert(step.path);
    }
    // What was put back is on disk before the record may go (a folder removed meanwhile went with
    // its parent's flush; a file that never got its folder changed nothing).
    for (const std::string& path : changed)
        if (isFolder(path.substr(0, path.rfind('/'))) && !filesys::flushFolderOf(path))
            throw filesys::WriteFileError(path);
}

} // namespace update
