#include "vaviravozor/update/Update.h"

#include "base/archive/ZipArchive.h"
#include "base/errors/BasicException.h"
#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"
#include "base/fs/Folders.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/system/Random.h"
#include "base/text/Hex.h"
#include "vaviravozor/front/ServerConfig.h"
#include "vaviravozor/update/ControlPanel.h"
#include "vaviravozor/update/Journal.h"
#include "vaviravozor/update/OldFiles.h"
#include "vaviravozor/update/RsaSignature.h"
#include "vaviravozor/update/ServerRestart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <set>

namespace update
{
namespace
{

constexpr std::uint32_t OLD_NAME_RANDOM_BYTES = 16;

// How far an install came, so that a failure puts back what it changed.
struct Progress {
    bool panelQuit = false;
    bool committed = false; // every file in place and the roll-back record removed
    bool serverSignalled = false;
    bool serverRestarted = false; // a new master runs the installed files
};

bool exists(const std::string& path)
{
    struct stat status {
    };
    return ::lstat(path.c_str(), &status) == 0;
}

// The files the archive installs, with their targets; names that would leave the installation's
// places, or that the roll-back record cannot carry (tabs, line ends), refuse the whole archive
// before anything changes.
struct Entry {
    std::string name;
    std::string target;
    Bytes data;
};

std::vector<Entry> installableEntries(const Layout& layout, const ZipArchive& archive)
{
    std::vector<Entry> entries;
    for (const ZipEntry& entry : archive.entries()) {
        if (entry.isDirectory || entry.name.find("..") != std::string::npos)
            continue;
        if (entry.name.find_first_of("\t\r\n") != std::string::npos)
            throw filesys::WriteFileError(entry.name);
        entries.push_back({entry.name, layout.makeHostPath(entry.name), entry.data});
    }
    return entries;
}

std::string movedAsideName(const std::string& target)
{
    return target + "." + conv::bytes_to_hex(qs::getRandomBytes(OLD_NAME_RANDOM_BYTES)) + OLD_MARK;
}

std::string rootOf(const Layout& layout, const std::string& name)
{
    if (name == AUTO_START_PLIST_NAME)
        return layout.launchAgents;
    return checkControlPanelExecutable(name) ? layout.applications : layout.hostFolder;
}

// Copies of every file the archive replaces, under their archive names, and the roll-back record
// of the install: the files and folders it will create, and for each file it replaces the name its
// former content will keep beside it and the mode.
Journal prepare(const Layout& layout, const std::vector<Entry>& entries)
{
    removeOldFiles(layout, layout.hostFolder, true);
    const std::string backup = layout.backupFolder();
    if (!filesys::deleteFolder(backup, true))
        throw filesys::WriteFileError(backup);
    filesys::createFolder(backup);
    Journal created, folders, replaced;
    std::set<std::string> seen;
    for (const Entry& entry : entries) {
        const std::string root = rootOf(layout, entry.name);
        for (auto slash = entry.name.find('/'); slash != std::string::npos;
             slash = entry.name.find('/', slash + 1)) {
            const std::string folder = root + "/" + entry.name.substr(0, slash);
            if (!exists(folder) && seen.insert(folder).second)
                folders.push_back({'D', 0, {}, {}, folder});
        }
        if (!seen.insert(entry.target).second)
            continue;
        struct stat status {
        };
        if (::stat(entry.target.c_str(), &status) != 0) {
            created.push_back({'N', 0, {}, {}, entry.target});
            continue;
        }
        filesys::createSubFolders(entry.name, backup);
        const std::string copy = backup + "/" + entry.name;
        filesys::copyFile(entry.target, copy);
        replaced.push_back({'R', status.st_mode & 07777, movedAsideName(entry.target), copy, entry.target});
    }
    // Created files go first, then their folders innermost first, then the replaced files come back.
    Journal journal = created;
    journal.insert(journal.end(), folders.rbegin(), folders.rend());
    journal.insert(journal.end(), replaced.begin(), replaced.end());
    return journal;
}

const JournalStep* replacing(const Journal& journal, const std::string& target)
{
    for (const JournalStep& step : journal)
        if (step.kind == 'R' && step.path == target)
            return &step;
    return nullptr;
}

// The new file is written beside its target and renamed over it, keeping the mode of the file it
// replaces; that file stays whole under its aside name (a second link, so a full disk cannot stop
// it) until the update is over. A running executable, the control panel's included, keeps running
// its own copy.
void installEntry(const Layout& layout, Entry entry, const Journal& journal)
{
    if (entry.name == NGINX_CONF_ENTRY) {
        // The installed configuration keeps the port in use.
        const auto current = filesys::readFile(layout.nginxConfPath(), 0, 0);
        const std::string port = server_config::nginxPort(std::string(current.begin(), current.end()));
        entry.data = server_config::changePort(entry.data, port.c_str());
    }
    filesys::createSubFolders(entry.name, rootOf(layout, entry.name));
    if (const JournalStep* step = replacing(journal, entry.target)) {
        if (!exists(step->aside) && ::link(entry.target.c_str(), step->aside.c_str()) != 0)
            throw filesys::WriteFileError(entry.target);
    }
    filesys::writeFileAtomically(entry.target, entry.data);
}

// What an update that is over leaves: its backup, the aside links of the files it replaced (in the
// Applications and launch-agent folders too) and older moved-aside files.
void cleanUp(const Layout& layout, const Journal& journal)
{
    for (const JournalStep& step : journal)
        if (step.kind == 'R')
            ::unlink(step.aside.c_str());
    try {
        filesys::deleteFolder(layout.backupFolder(), true);
        removeOldFiles(layout, layout.hostFolder, false);
    } catch (...) {
    }
}

void updateFromZip(const Layout& layout, const Peers& peers, const std::vector<Entry>& entries,
                   const Journal& journal, std::atomic<bool>& shutdownInProgress, Progress* progress)
{
    peers.quitPanel();
    progress->panelQuit = true;
    for (const Entry& entry : entries)
        installEntry(layout, entry, journal);
    // Every file is in place: from here the install is done, even when this process is ended (the
    // new server's workers end those of the old one).
    if (!removeJournal(layout))
        throw filesys::WriteFileError(journalPath(layout));
    progress->committed = true;
    progress->serverSignalled = true;
    peers.restartServer();
    progress->serverRestarted = true;
    shutdownInProgress = true;
    peers.startPanel();
}

// Puts back what the failed install changed: the files it created go, then the files it replaced
// come back; only then do the record, the backup and the aside files go. Throws the error of a file
// that could not be put back, everything needed for the next attempt being kept.
void putFilesBack(const Layout& layout, const Journal& journal, const Progress& progress)
{
    if (progress.committed) {
        // The record went when the last file was in place; the backup and the aside files are still
        // there. Without room for the record the files are put back all the same.
        try {
            writeJournal(layout, journal);
        } catch (const std::exception&) {
        }
    }
    rollBackSteps(journal);
    if (!removeJournal(layout))
        throw filesys::WriteFileError(journalPath(layout)); // the backup stays while the record does
    cleanUp(layout, journal);
}

// The server and panel run again on the files as they now are. A restart that failed left the old
// master serving what it read before the update, the files now back in place: it is left alone (a
// second server would take another port), and only a server that is gone is started again.
void restartPeers(const Layout& layout, const Peers& peers, const Progress& progress,
                  std::atomic<bool>& shutdownInProgress)
{
    if (progress.serverSignalled && !progress.serverRestarted && !isServerRunning(layout)) {
        try {
            peers.startServer();
        } catch (...) {
        }
    } else if (progress.serverRestarted) {
        try {
            if (isServerRunning(layout))
                peers.restartServer();
            else
                peers.startServer();
            shutdownInProgress = true;
        } catch (...) {
            try {
                peers.startServer();
            } catch (...) {
            }
        }
    }
    if (progress.panelQuit) {
        try {
            peers.startPanel();
        } catch (...) {
        }
    }
}

std::string messageOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& known) {
        return known.what();
    } catch (...) {
        return orvex_signer::localization().message("QS-006002");
    }
}

// An update that an earlier one left half done (its process ended mid-way) is rolled back first.
void rollBackLeftover(const Layout& layout)
{
    const std::optional<Journal> leftover = readJournal(layout);
    if (!leftover)
        return;
    rollBackSteps(*leftover);
    if (!removeJournal(layout))
        throw filesys::WriteFileError(journalPath(layout));
    cleanUp(layout, *leftover);
}

} // namespace

Peers Peers::of(const Layout& layout)
{
    return {[layout] { panel::quit(layout); }, [layout] { updateHostExecutables(layout); },
            [layout] { executeControlPanel(layout, ""); },
            [layout] {
                if (!update::startServer(layout))
                    throw BasicException(207, orvex_signer::localization().message("QS-010005"), "");
            }};
}

void updateHost(const Bytes& archive, const Bytes& signature, std::atomic<bool>& shutdownInProgress)
{
    const Layout layout = Layout::current();
    updateHost(layout, Peers::of(layout), orvex_signer::codeSigningCertificate(), archive, signature,
               shutdownInProgress);
}

void updateHost(const Layout& layout, const Peers& peers, const Bytes& certificate, const Bytes& archive,
                const Bytes& signature, std::atomic<bool>& shutdownInProgress)
{
    if (!verifyRsaSign(certificate, archive, signature))
        throw BasicException(105, orvex_signer::localization().message("QS-010003"), "");
    const ZipArchive unpacked(archive);
    const UpdateLock lock(layout);
    if (!lock.held())
        throw filesys::WriteFileError(layout.hostFolder);
    // First of all, whatever this archive holds: the files an update ended mid-way left.
    rollBackLeftover(layout);
    const std::vector<Entry> entries = installableEntries(layout, unpacked);
    if (entries.empty())
        throw BasicException(207, orvex_signer::localization().message("QS-006002"), "");
    Journal journal;
    try {
        journal = prepare(layout, entries);
        writeJournal(layout, journal);
    } catch (...) {
        // Nothing is installed yet: no record, no backup.
        removeJournal(layout);
        filesys::deleteFolder(layout.backupFolder(), true);
        throw;
    }
    Progress progress;
    try {
        updateFromZip(layout, peers, entries, journal, shutdownInProgress, &progress);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        std::exception_ptr restoreFailure;
        try {
            putFilesBack(layout, journal, progress);
        } catch (...) {
            restoreFailure = std::current_exception();
        }
        restartPeers(layout, peers, progress, shutdownInProgress);
        if (!restoreFailure)
            std::rethrow_exception(failure);
        std::string file;
        try {
            std::rethrow_exception(restoreFailure);
        } catch (const filesys::FileIOError& error) {
            file = error.file();
        } catch (...) {
        }
        // Both are told: what made the update fail, and that the former files are not all back.
        throw filesys::FileIOError(file, messageOf(failure) + "\n" + messageOf(restoreFailure));
    }
    cleanUp(layout, journal);
}

} // namespace update
