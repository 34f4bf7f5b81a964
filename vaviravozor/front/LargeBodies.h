#pragma once

#include "base/errors/BasicException.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A page's large request bodies cost the server's workers their size several times over and keep the
// request process, which serves one request at a time, busy for seconds each. A page frames as many
// origins as it likes, so the unit is the site (web_site::siteOf: a registrable domain with all its
// subdomains, schemes and ports): one site has one large body in flight at a time in all the server's
// workers, and a further large request of the site is answered busy from its headers, before its body
// is read. Another site's large body is never refused for it: the server's module bounds what all sites
// together hold in memory by letting each worker load a few large bodies at a time while the others wait
// on disk, and cuts off a body that arrives slower than a floor rate, freeing its site's place.
namespace front
{

// A body of this size or more is large; so is one whose size is not told ahead (chunked).
inline constexpr std::int64_t LARGE_BODY = 1024 * 1024;

// length: the Content-Length, -1 for a chunked body, 0 without a body.
bool isLargeBody(std::int64_t length);

// The one file that holds every site's place: outside the queue folder, which the request process lists
// and watches, and the same file whatever the number of sites.
std::string largeBodyLockPath();

// The place of one large body, from the request's headers to its answer.
class LargeBodySlot
{
  public:
    // nullptr when the origin's site has a large body in flight already (in any process). The places
    // are locks on single bytes of lockPath, one byte per site at an offset drawn from a digest of the
    // site's name: a lock lives in the kernel and ends with its holder, so nothing is left behind
    // per site, and no site can choose a name that lands on another's byte.
    static std::unique_ptr<LargeBodySlot> take(const std::string& lockPath, std::string_view origin);
    ~LargeBodySlot();
    LargeBodySlot(const LargeBodySlot&) = delete;
    LargeBodySlot& operator=(const LargeBodySlot&) = delete;

  private:
    explicit LargeBodySlot(int fd) : fd_(fd) {}
    int fd_;
};

// Another large request of the site is still in flight: code 202 with the text of "QS-008012".
class LargeRequestBusy : public BasicException
{
  public:
    LargeRequestBusy();
};

} // namespace front
