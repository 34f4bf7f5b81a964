#include "panel/src/KeysNotice.h"

#include "base/fs/Folders.h"
#include "panel/src/PanelTexts.h"

#include <algorithm>
#include <regex>

namespace control_panel
{

std::string keysRenewalNotice(const std::string& home)
{
    static const std::regex kept(R"(\.orvexsigner\.keys\.damaged-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})(-\d+)?)");
    std::string newest;
    std::smatch parts;
    try {
        for (const auto& name : filesys::listFolderFiles(home, true, false, true))
            if (std::regex_match(name, kept) && name > newest)
                newest = name;
    } catch (...) {
        return {};
    }
    if (newest.empty() || !std::regex_match(newest, parts, kept))
        return {};
    const std::string when = parts[1].str() + "-" + parts[2].str() + "-" + parts[3].str() + " " + parts[4].str() +
                             ":" + parts[5].str() + " UTC";
    return localization().message("QSCP-005017", when.c_str());
}

} // namespace control_panel
