#pragma once

#include "base/errors/BasicException.h"

#include <cstdint>
#include <memory>
#include <string>

// A page's large request bodies cost the server's worker memory several times their size and keep the
// request process, which serves one request at a time, busy for seconds each: one site has one large
// body in flight at a time in all the server's workers, and one worker holds two at a time; a further
// large request is answered busy from its headers, before its body is read.
namespace front
{

// A body of this size or more is large; so is one whose size is not told ahead (chunked).
inline constexpr std::int64_t LARGE_BODY = 1024 * 1024;
// Large bodies one worker holds at once.
inline constexpr int LARGE_BODIES_PER_WORKER = 2;

// length: the Content-Length, -1 for a chunked body, 0 without a body.
bool isLargeBody(std::int64_t length);

// The place of one large body, from the request's headers to its answer.
class LargeBodySlot
{
  public:
    // nullptr when the site (the trimmed origin) has a large body in flight already, or this process
    // holds its most. The site's places are lock files in the queue folder, named by a hash of the
    // origin.
    static std::unique_ptr<LargeBodySlot> take(const std::string& queueFolder, const std::string& origin);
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
