#pragma once

#include <string>

namespace filesys::catalog
{

// The home folder of the real user id from the password database; "/nonexistent" (a folder that
// is never there, so nothing can be written below it) when the user has no entry.
std::string userHome();

// userHome () + "/Library/Application Support": the folder that holds the installation.
std::string localAppData();

// userHome() + "/.orvexsigner": the user's property file.
std::string homePropertyFile();

} // namespace filesys::catalog
