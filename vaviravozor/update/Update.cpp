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
#include "vaviravozor/update/OldFiles.h"
#include "vaviravozor/update/RsaSignature.h"
#include "vaviravozor/update/ServerRestart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace update
{
namespace
{

constexpr std::uint32_t OLD_NAME_RANDOM_BYTES = 16;

// What an install changed, so that a failure can put it back.
struct Journal {
    std::set<std::string> created;       // files that were not there before
    std::vector<std::string> newFolders; // folders made for them, outermost first
    bool panelQuit = false;
    bool serverSignalled = false;
};

bool exists(const std::string& path)
{
    struct stat status {
    };
    return ::lstat(path.c_str(), &status) == 0;
}

// The files the archive installs, with their targets; names that would leave the installation's
// places refuse the whole archive before anything changes.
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
        entries.push_back({entry.name, layout.makeHostPath(entry.name), entry.data});
    }
    return entries;
}

std::string movedAsideName(const std::string& target)
{
    return target + "." + conv::bytes_to_hex(qs::getRandomBytes(OLD_NAME_RANDOM_BYTES)) + OLD_MARK;
}

// Copies of every file the archive replaces, under their archive names.
void makeBackup(const Layout& layout, const std::vector<Entry>& entries, Journal* journal)
{
    removeOldFiles(layout, layout.hostFolder, true);
    const std::string backup = layout.backupFolder();
    if (!filesys::deleteFolder(backup, true))
        throw filesys::WriteFileError(backup);
    filesys::createFolder(backup);
    for (const Entry& entry : entries) {
        if (!exists(entry.target)) {
            journal->created.insert(entry.target);
            continue;
        }
        filesys::createSubFolders(entry.name, backup);
        filesys::copyFile(entry.target, backup + "/" + entry.name);
    }
}

std::string rootOf(const Layout& layout, const std::string& name)
{
    if (name == AUTO_START_PLIST_NAME)
        return layout.launchAgents;
    return checkControlPanelExecutable(name) ? layout.applications : layout.hostFolder;
}

// A file of the application bundle is overwritten in place, keeping its mode; false when that
// failed (a running executable cannot be written), and it is then replaced like any other file.
bool writeInPlace(const Entry& entry)
{
    if (!exists(entry.target))
        return false;
    try {
        filesys::changeFileWithChmod(
            entry.target,
            [&] {
                filesys::writeFile(entry.target, entry.data);
                return entry.target;
            },
            false);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The file in place is moved aside (it may be running) and the new one written where it was,
// with its mode.
void replaceFile(const Entry& entry)
{
    if (!exists(entry.target)) {
        filesys::writeFileAtomically(entry.target, entry.data);
        return;
    }
    const std::string aside = movedAsideName(entry.target);
    filesys::renameFile(entry.target, aside);
    filesys::changeFileWithChmod(
        aside,
        [&] {
            filesys::writeFileAtomically(entry.target, entry.data);
            return entry.target;
        },
        false);
}

// Makes the folders of the entry's path below its root, noting those that were not there.
void makeFolders(const Layout& layout, const Entry& entry, Journal* journal)
{
    const std::string root = rootOf(layout, entry.name);
    for (auto slash = entry.name.find('/'); slash != std::string::npos;
         slash = entry.name.find('/', slash + 1)) {
        const std::string folder = root + "/" + entry.name.substr(0, slash);
        if (!exists(folder))
            journal->newFolders.push_back(folder);
    }
    filesys::createSubFolders(entry.name, root);
}

void installEntry(const Layout& layout, Entry entry, Journal* journal)
{
    if (entry.name == NGINX_CONF_ENTRY) {
        // The installed configuration keeps the port in use.
        const auto current = filesys::readFile(layout.nginxConfPath(), 0, 0);
        const std::string port = server_config::nginxPort(std::string(current.begin(), current.end()));
        entry.data = server_config::changePort(entry.data, port.c_str());
    }
    makeFolders(layout, entry, journal);
    if (checkControlPanelExecutable(entry.name) && writeInPlace(entry))
        return;
    replaceFile(entry);
}

void updateFromZip(const Layout& layout, const Peers& peers, const std::vector<Entry>& entries,
                   std::atomic<bool>& shutdownInProgress, Journal* journal)
{
    if (entries.empty())
        throw BasicException(207, orvex_signer::localization().message("QS-006002"), "");
    peers.quitPanel();
    journal->panelQuit = true;
    for (const Entry& entry : entries)
        installEntry(layout, entry, journal);
    journal->serverSignalled = true;
    peers.restartServer();
    shutdownInProgress = true;
    peers.startPanel();
}

// Puts back what the failed install changed: the backed-up files, no file that it added, and a
// server and panel running on them.
void rollBack(const Layout& layout, const Peers& peers, const Journal& journal,
              std::atomic<bool>& shutdownInProgress)
{
    try {
        const ZipArchive backup(layout.backupFolder());
        for (const ZipEntry& saved : backup.entries()) {
            if (saved.isDirectory)
                continue;
            try {
                Entry entry{saved.name, layout.makeHostPath(saved.name), saved.data};
                filesys::createSubFolders(entry.name, rootOf(layout, entry.name));
                if (!(checkControlPanelExecutable(entry.name) && writeInPlace(entry)))
                    replaceFile(entry);
            } catch (...) {
            }
        }
    } catch (...) {
    }
    for (const std::string& path : journal.created) {
        try {
            filesys::removeFile(path);
        } catch (...) {
        }
    }
    for (auto folder = journal.newFolders.rbegin(); folder != journal.newFolders.rend(); ++folder)
        ::rmdir(folder->c_str());
    if (journal.serverSignalled) {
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
    if (journal.panelQuit) {
        try {
            peers.startPanel();
        } catch (...) {
        }
    }
}

void cleanUp(const Layout& layout)
{
    filesys::deleteFolder(layout.backupFolder(), true);
    try {
        removeOldFiles(layout, layout.hostFolder, false);
    } catch (...) {
    }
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
    const std::vector<Entry> entries = installableEntries(layout, unpacked);

    Journal journal;
    try {
        makeBackup(layout, entries, &journal);
    } catch (...) {
        filesys::deleteFolder(layout.backupFolder(), true);
        throw;
    }
    try {
        updateFromZip(layout, peers, entries, shutdownInProgress, &journal);
    } catch (...) {
        rollBack(layout, peers, journal, shutdownInProgress);
        cleanUp(layout);
        throw;
    }
    cleanUp(layout);
}

} // namespace update
