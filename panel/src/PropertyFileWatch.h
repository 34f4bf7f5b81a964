#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace control_panel
{

// Tells, from the file's status alone, when a property file may have changed since the last look, so
// that what the panel shows of it is read again only then.
class PropertyFileWatch
{
  public:
    explicit PropertyFileWatch(std::string path);

    // True on the first call; then when the file appeared or went, was replaced, written, or had its
    // mode changed since the last call; and while the file's last change is less than two seconds old
    // (or later than now): a second write within the file system's time granularity may leave its
    // times and size as they were.
    bool changed();

  private:
    struct Look {
        bool present = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        mode_t mode = 0;
        timespec modified{};
        timespec statusChanged{};
        bool operator==(const Look& other) const;
    };
    Look look() const;

    std::string m_path;
    std::optional<Look> m_last;
};

} // namespace control_panel
