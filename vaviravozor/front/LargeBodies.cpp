#include "vaviravozor/front/LargeBodies.h"

#include "base/l10n/SignerTexts.h"
#include "base/text/Hex.h"
#include "crypto/sha/Sha.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace front
{
namespace
{

std::atomic<int> heldInThisProcess{0};

std::string siteLockPath(const std::string& queueFolder, const std::string& origin)
{
    const auto digest = sha256(std::vector<std::uint8_t>(origin.begin(), origin.end()));
    return queueFolder + "/.large-" + conv::bytes_to_hex(digest);
}

} // namespace

bool isLargeBody(std::int64_t length)
{
    return length < 0 || length >= LARGE_BODY;
}

std::unique_ptr<LargeBodySlot> LargeBodySlot::take(const std::string& queueFolder, const std::string& origin)
{
    if (heldInThisProcess.fetch_add(1) >= LARGE_BODIES_PER_WORKER) {
        --heldInThisProcess;
        return nullptr;
    }
    const int fd = ::open(siteLockPath(queueFolder, origin).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    int locked = -1;
    if (fd != -1)
        while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
    if (locked != 0) {
        // a lock that cannot even be made keeps the site out too: its bodies would go unbounded
        if (fd != -1)
            ::close(fd);
        --heldInThisProcess;
        return nullptr;
    }
    return std::unique_ptr<LargeBodySlot>(new LargeBodySlot(fd));
}

LargeBodySlot::~LargeBodySlot()
{
    // the file stays for the site's next large body; a lock file that another takes meanwhile is
    // never removed under it
    ::close(fd_);
    --heldInThisProcess;
}

LargeRequestBusy::LargeRequestBusy()
    : BasicException(202, orvex_signer::localization().message("QS-008012"), "")
{
}

} // namespace front
