#pragma once

#include "vaviravozor/update/Layout.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ZipArchive;

namespace update
{

using Bytes = std::vector<std::uint8_t>;

// The steps of an update that meet other processes: ending the control panel before files are
// replaced, restarting the local server on its new executable, starting the panel again.
struct Peers {
    std::function<void()> quitPanel;
    std::function<void()> restartServer;
    std::function<void()> startPanel;
    // Brings up a server that is no longer running (after a failed restart).
    std::function<void()> startServer;

    // The control panel and local server of the layout.
    static Peers of(const Layout& layout);
};

// Installs a signed update archive into the installation of the current user. shutdownInProgress
// becomes true once the server has been restarted. Throws BasicException 105 ("QS-010003") for a
// signature that does not verify against the built-in code-signing certificate, the archive's
// unpack error, a WriteFileError for an entry that would be installed outside the installation's
// places, and the error of a failed install or restart, after the files were put back as they
// were. Each new file is written beside its target and renamed over it; until every file is in place
// a roll-back record, the backup and the replaced files' aside links are kept, so that an update ended
// mid-way is rolled back by the next update (first of all) or the next server start. When files cannot
// all be put back, a FileIOError names one and says both errors; the record, the backup and the
// aside links then stay.
void updateHost(const Bytes& archive, const Bytes& signature, std::atomic<bool>& shutdownInProgress);

// The same with the certificate, places and peers given.
void updateHost(const Layout& layout, const Peers& peers, const Bytes& certificate, const Bytes& archive,
                const Bytes& signature, std::atomic<bool>& shutdownInProgress);

} // namespace update
