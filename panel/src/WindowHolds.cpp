#include "panel/src/WindowHolds.h"

#include "base/text/Encoding.h"
#include "base/text/ShownText.h"
#include "panel/src/PanelSettings.h"
#include "panel/src/PanelTexts.h"

namespace control_panel
{
namespace
{

// Sites named at most; a longer list ends with a line "...".
constexpr std::size_t MOST_SHOWN = 5;

std::string clockTime(std::time_t when)
{
    std::tm local{};
    char text[16] = {};
    if (::localtime_r(&when, &local) == nullptr || std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0)
        return {};
    return text;
}

} // namespace

std::string heldWindowsNotice(const nlohmann::json& stored, std::time_t now)
{
    if (!stored.is_array())
        return {};
    std::string sites;
    std::size_t shown = 0;
    for (const auto& hold : stored) {
        if (!hold.is_object() || !hold.contains("site") || !hold["site"].is_string() || !hold.contains("until") ||
            !hold["until"].is_number_integer() || hold["until"].get<std::int64_t>() <= now)
            continue;
        if (++shown > MOST_SHOWN) {
            sites += "\n...";
            break;
        }
        // the name came from a page's request: escaped, never taken for layout; each site is a line of
        // its own with its time, so that a line ends only between sites
        const std::string site = shown_text::middleShortened(shown_text::shownText(hold["site"].get<std::string>()), 60, 20);
        sites += (sites.empty() ? "" : "\n") + site + " (" + clockTime(hold["until"].get<std::time_t>()) + ")";
    }
    if (sites.empty())
        return {};
    std::string notice = localization().message("QSCP-005019");
    const std::size_t at = notice.find("%1");
    if (at != std::string::npos)
        notice.replace(at, 2, encoding::utf8_to_cp1251(sites));
    return notice;
}

std::string heldWindowsNotice()
{
    const auto stored = readProperty(QS_WINDOWS_HELD);
    return stored ? heldWindowsNotice(*stored, std::time(nullptr)) : std::string();
}

std::optional<std::string> liftWindowHolds()
{
    // the request process takes the queue when the next page's request comes; the holds shown stay
    // until the lift is queued, so that a lift that failed never looks done
    if (auto failure = queuePanelCommand(LIFT_WINDOW_HOLDS_COMMAND))
        return failure;
    return propertyWriteFailure(QS_WINDOWS_HELD, nlohmann::json::array());
}

} // namespace control_panel
