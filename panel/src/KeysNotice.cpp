#include "panel/src/KeysNotice.h"

#include "base/fs/Folders.h"
#include "panel/src/PanelTexts.h"

#include <regex>

namespace control_panel
{
namespace
{

// The time in the name of the newest file kept aside with this suffix pattern, as "YYYYmmddHHMMSS"
// (empty when there is none) and as the text shown.
struct Newest {
    std::string stamp;
    std::string when;
};

Newest newestKept(const std::string& home, const char* pattern)
{
    const std::regex kept(std::string(pattern) + R"(-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})(-\d+)?)");
    Newest newest;
    std::smatch parts;
    try {
        for (const auto& name : filesys::listFolderFiles(home, true, false, true)) {
            if (!std::regex_match(name, parts, kept))
                continue;
            const std::string stamp = parts[1].str() + parts[2].str() + parts[3].str() + parts[4].str() +
                                      parts[5].str() + parts[6].str();
            if (stamp <= newest.stamp)
                continue;
            newest.stamp = stamp;
            newest.when = parts[1].str() + "-" + parts[2].str() + "-" + parts[3].str() + " " + parts[4].str() + ":" +
                          parts[5].str() + " UTC";
        }
    } catch (...) {
        return {};
    }
    return newest;
}

const char KEYS_RENEWED[] = R"(\.orvexsigner\.keys\.damaged)";
const char SETTINGS_ASIDE[] = R"(\.orvexsigner\.(?:undecipherable|keysmissing))";

std::string noticeOf(const Newest& newest, const char* code)
{
    return newest.stamp.empty() ? std::string() : localization().message(code, newest.when.c_str());
}

} // namespace

std::string keysRenewalNotice(const std::string& home)
{
    return noticeOf(newestKept(home, KEYS_RENEWED), "QSCP-005017");
}

std::string settingsAsideNotice(const std::string& home)
{
    return noticeOf(newestKept(home, SETTINGS_ASIDE), "QSCP-005018");
}

std::string storageNotice(const std::string& home)
{
    const Newest renewed = newestKept(home, KEYS_RENEWED);
    const Newest aside = newestKept(home, SETTINGS_ASIDE);
    return aside.stamp > renewed.stamp ? noticeOf(aside, "QSCP-005018") : noticeOf(renewed, "QSCP-005017");
}

} // namespace control_panel
