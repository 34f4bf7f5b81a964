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
// A mark held by a process that is no request process (isRequestProcess of this process's own
// executable, the holder named by the id in the mark) is taken over: a new mark file is put in its
// place, so that the front finds this process. A mark that cannot be made at all (no file) leaves the
// process serving, unseen by the front.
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

// True when the process is a request process of that executable: a running process of this user (its
// real and effective user) that runs that file. Where the process keeps its executable out of sight (the
// request process makes itself undumpable, so that only root may look at it) or where the file is not
// there to compare with (then no other request process can be started from it either), its command name
// alone tells.
bool isRequestProcess(std::uint32_t pid, const std::string& executable);

// The request process of a queue folder as the front sees it: whether one holds the mark, and its id
// (0 while it has not written it yet).
struct RequestProcessSeen {
    bool runs = false;
    std::uint32_t pid = 0;
};
RequestProcessSeen requestProcessOf(const std::string& queueFolder);

} // namespace front
