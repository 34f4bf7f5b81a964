#include "base/system/CoreFiles.h"
#include "base/system/Installation.h"
#include "vaviravozor/crash/CrashHandler.h"
#include "vaviravozor/front/CoreBinding.h"
#include "vaviravozor/front/RequestProcessMark.h"
#include "vaviravozor/src/RequestLoop.h"
#include "vaviravozor/src/ServerWatch.h"

#include <chrono>
#include <malloc.h>
#include <sys/stat.h>

// The per-user request process: serves the local server's requests until the server stops.
int main()
{
    qs::keepOutOfCoreFiles();
    // A document to sign travels as megabytes of text, copied and parsed several times per
    // request. Keep such buffers in the heap and the heap's freed memory mapped: otherwise every
    // request maps fresh pages for each of them and pays a page fault for every 4 KiB touched.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    // The server that starts this process runs with a cleared mask; what the user's files and
    // folders become through a page's request is the user's alone.
    ::umask(077);
    const std::string hostFolder = orvex_signer::installPath();
    resetLanguage();
    crash::setCrashHandler(hostFolder + "/logs/crash_vaviravozor.log", utils::crashNotice());
    // One request process per installation: a second one started while the first runs leaves at once.
    const front::RequestProcessMark mark(hostFolder + "/tmp");
    if (mark.servedByAnother())
        return 0;
    // this is the request process: its card waits are shown to the front
    orvex_signer::showCardWaitsIn(hostFolder + "/tmp");
    // a stopped server's request process ends, even while a request holds it
    endWithServer(hostFolder + "/tmp", std::chrono::seconds(2));
    vaviravozor(hostFolder + "/tmp");
    // The core library and what its sessions hold (keys, contexts and stores of the CSP among them)
    // are released now, while everything they came from is whole: among the exit handlers OpenSSL's
    // own may already have run, and a library's may already have unloaded what another still holds.
    orvex_signer::m_orvexSigner.reset();
    return 0;
}
