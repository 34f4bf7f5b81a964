/*
 * Builds the short texts about the server: its uptime, state, address and link. Labels come from
 * the panel's localization, the host name from a fixed constant, and the functions keep no state
 * of their own.
 */
#include "panel/src/ServerTexts.h"

#include "api/entry/SystemHost.h"
#include "panel/src/PanelTexts.h"

namespace control_panel
{
namespace
{

std::string twoDigits(std::int64_t number)
{
    std::string text = std::to_string(number);
    return text.size() < 2 ? "0" + text : text;
}

} // namespace

std::string uptimeText(std::int64_t seconds)
{
    const std::int64_t days = seconds / 86400;
    const std::int64_t rest = seconds % 86400;
    const auto& texts = localization();
    // 93784 seconds give 1 day with 7384 left, hence 01, 02, 03 and 04; days are not capped, so
    // 100 stays three digits.
    return twoDigits(days) + texts.message("QSCP-000003") + twoDigits(rest / 3600) + texts.message("QSCP-000004") +
           twoDigits(rest % 3600 / 60) + texts.message("QSCP-000005") + twoDigits(rest % 3600 % 60) +
           texts.message("QSCP-000006");
}

std::string serverStatusStr(bool running, bool starting)
{
    // Once the server runs, starting no longer matters.
    if (starting && !running)
        return localization().message("QSCP-000013");
    return localization().message(running ? "QSCP-000009" : "QSCP-000010");
}

std::string serverAddressStr(std::string_view port)
{
    // A stopped server has no address: nothing is shown rather than the host name and a bare colon.
    if (port.empty())
        return {};
    if (port == "-")
        return "-";
    return std::string(orvex_signer::SYSTEM_HOST_NAME) + ":" + std::string(port);
}

std::wstring getLink(std::string_view port)
{
    const std::string link = "https://" + std::string(orvex_signer::SYSTEM_HOST_NAME) + ":" + std::string(port);
    std::wstring wide;
    // Going through unsigned char keeps a byte above 127 from being sign-extended.
    for (const char c : link)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

} // namespace control_panel
