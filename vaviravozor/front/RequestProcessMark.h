#pragma once

#include <cstdint>
#include <string>

// Which request process serves an installation. The request process holds a lock on a file of its
// queue folder for as long as it runs and writes its process id into it: so the front finds its own
// installation's request process, never another one of the same user and name (the user's own
// service beside a test installation, or the other way round).
namespace front
{

// The lock file in the queue folder.
std::string requestProcessMarkPath(const std::string& queueFolder);

// Held by the request process for its whole run. servedByAnother() is true when another request process
// of the same queue folder holds the mark already: that one serves the folder, and this one must not.
// A mark that cannot be made at all (no file) leaves the process serving, unseen by the front.
class RequestProcessMark
{
  public:
    explicit RequestProcessMark(const std::string& queueFolder);
    ~RequestProcessMark();
    RequestProcessMark(const RequestProcessMark&) = delete;
    RequestProcessMark& operator=(const RequestProcessMark&) = delete;

    bool servedByAnother() const { return servedByAnother_; }

  private:
    int fd_ = -1;
    bool servedByAnother_ = false;
};

// The request process of a queue folder as the front sees it: whether one holds the mark, and its id
// (0 while it has not written it yet).
struct RequestProcessSeen {
    bool runs = false;
    std::uint32_t pid = 0;
};
RequestProcessSeen requestProcessOf(const std::string& queueFolder);

} // namespace front
