#pragma once

// An installation in a temporary folder: the installation folder, the Applications folder and the
// launch-agent folder, with a snapshot of everything in them to tell whether an update changed
// anything.

#include "base/fs/tests/TestSupport.h"
#include "vaviravozor/update/Layout.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

namespace update_test
{

class TestLayout
{
  public:
    TestLayout() : layout{folder / "host", folder / "Applications", folder / "Library/LaunchAgents"}
    {
        for (const std::string& path : {layout.hostFolder, layout.applications, layout.launchAgents})
            std::filesystem::create_directories(path);
    }

    void write(const std::string& path, const std::string& text, mode_t mode = 0644)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        testsupport::writeText(path, text);
        ::chmod(path.c_str(), mode);
    }
    std::string host(const std::string& name) const { return layout.hostFolder + "/" + name; }
    std::string read(const std::string& path) const
    {
        const auto bytes = testsupport::readBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }

    // Every entry below the temporary folder: path -> type, mode and contents.
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
            struct stat status {
            };
            ::lstat(entry.path().c_str(), &status);
            std::string description = std::to_string(status.st_mode);
            if (S_ISREG(status.st_mode))
                description += ":" + read(entry.path());
            entries[entry.path()] = description;
        }
        return entries;
    }

    testsupport::TempFolder folder;
    update::Layout layout;
};

} // namespace update_test
