#pragma once

#include <string>

namespace toolkit::host
{

// The one crash alert a user sees at a time: a lock file in the user's runtime folder, held for as long
// as the alert is shown. Crashes that follow while it shows add no further box of the same notice. A
// user without a private runtime folder, or a lock that cannot be made, lets every alert show.
class AlertLock
{
  public:
    AlertLock();
    ~AlertLock();
    AlertLock(const AlertLock&) = delete;
    AlertLock& operator=(const AlertLock&) = delete;

    // False when another process of the user shows an alert now.
    bool mayShow() const { return m_mayShow; }

    // The folder the lock lies in: XDG_RUNTIME_DIR when it is an absolute path to a folder of this user
    // that no one else can write, else a folder of this user's own under /tmp (made when missing, taken
    // only when it is the user's and private); empty when neither can be had.
    static std::string lockFolder();

  private:
    int m_fd = -1;
    bool m_mayShow = true;
};

} // namespace toolkit::host
