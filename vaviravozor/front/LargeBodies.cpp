#include "vaviravozor/front/LargeBodies.h"

#include "base/l10n/SignerTexts.h"
#include "base/text/Site.h"
#include "crypto/sha/Sha.h"
#include "vaviravozor/front/HostPaths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace front
{
namespace
{

// 62 bits of the site's digest: a positive offset that a lock can reach, and far too many places for a
// page to find a name whose place is another site's.
off_t placeOf(std::string_view origin)
{
    // host names are the same in any letter case
    std::string lower(origin);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string site = web_site::siteOf(lower);
    const auto digest = sha256(std::vector<std::uint8_t>(site.begin(), site.end()));
    std::uint64_t offset = 0;
    for (int i = 0; i < 8; ++i)
        offset = offset << 8 | digest[i];
    return static_cast<off_t>(offset >> 2);
}

} // namespace

bool isLargeBody(std::int64_t length)
{
    return length < 0 || length >= LARGE_BODY;
}

std::string largeBodyLockPath()
{
    // the server's own temporary folder, beside the bodies it stores
    return host::makeHostPath("temp/large-bodies.lock");
}

std::unique_ptr<LargeBodySlot> LargeBodySlot::take(const std::string& lockPath, std::string_view origin)
{
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd == -1)
        return nullptr; // a place that cannot even be made keeps the site out: its bodies would go unbounded
    // An open file description's lock: two requests of one worker exclude each other as two workers do.
    flock place{};
    place.l_type = F_WRLCK;
    place.l_whence = SEEK_SET;
    place.l_start = placeOf(origin);
    place.l_len = 1;
    int locked;
    while ((locked = ::fcntl(fd, F_OFD_SETLK, &place)) == -1 && errno == EINTR) {
    }
    if (locked == -1) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<LargeBodySlot>(new LargeBodySlot(fd));
}

LargeBodySlot::~LargeBodySlot()
{
    ::close(fd_); // the place is free again
}

LargeRequestBusy::LargeRequestBusy()
    : BasicException(202, orvex_signer::localization().message("QS-008012"), "")
{
}

} // namespace front
