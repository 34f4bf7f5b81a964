#include "api/entry/CrashSummary.h"

#include "base/fs/Folders.h"
#include "base/text/Strings.h"

#include <algorithm>

namespace orvex_signer
{

nlohmann::json crashSummary(const std::string& logsFolder)
{
    std::vector<std::string> logs;
    for (std::string& name : filesys::listFolderFiles(logsFolder, true, false, false))
        if (name.find("crash") != std::string::npos && qs::endWith(name, ".log"))
            logs.push_back(std::move(name));
    nlohmann::json summary{{"crashCount", static_cast<std::uint64_t>(logs.size())}, {"lastCrashDate", nullptr}};
    if (!logs.empty())
        summary["lastCrashDate"] = std::max_element(logs.begin(), logs.end())->substr(0, 10);
    return summary;
}

} // namespace orvex_signer
