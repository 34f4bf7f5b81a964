#pragma once

#include <string>
#include <vector>

// The diagnostic archive for the maker's support: collector files in the logs folder, then every
// regular file there and the server configuration packed into <host>/tmp/info.zip.
namespace email_content
{

// Runs the collectors (and, with withBody, writes info.log), then packs the archive and returns its
// path. A logs folder that cannot be listed throws its ReadFolderError; an archive that could not be
// packed, written or found afterwards a WriteFileError naming it.
std::string makeZipFileWithAttachments(bool withBody);

// The diagnostic text: installation, server, user, proxy, system, browsers, crypto types, readers.
std::string body();

// The recipients of a problem report: the support address.
std::vector<std::string> mailsTo();
// "ORVEX Darezu " and the core library's version.
std::string subject();

} // namespace email_content
