#pragma once

#include <map>
#include <string>
#include <string_view>

namespace email_content
{

// The installed browsers' versions by browser name ("Chrome", "Chromium", "Firefox", "Opera",
// "Yandex"), read from the package database's status file; a browser without an installed package
// is missing. A file that cannot be read gives an empty map.
std::map<std::string, std::string> installedBrowsers(const std::string& statusPath);

// The version of an installed package in a status file's text; "" when it is not installed.
std::string installedVersion(std::string_view status, std::string_view package);

} // namespace email_content
