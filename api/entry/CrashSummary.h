#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace orvex_signer
{

// {"crashCount": the number of crash logs in the folder, "lastCrashDate": the ten date characters of the
// newest one's name, or null}. Crash logs are the files whose names contain "crash" and end in ".log".
// A folder that cannot be read raises filesys::ReadFolderError.
nlohmann::json crashSummary(const std::string& logsFolder);

} // namespace orvex_signer
