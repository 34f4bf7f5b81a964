#include "base/system/Network.h"

#include "base/system/Pipe.h"
#include "base/text/Strings.h"

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace detector
{
namespace
{

// Proxy texts longer than this are no proxy setting.
constexpr std::size_t MAX_SETTING = 4096;
// gsettings answers in milliseconds; one that does not answer by then counts as no GNOME setting.
constexpr std::chrono::seconds GSETTINGS_LIMIT{3};

// One value of the GNOME proxy settings as gsettings prints it; empty when it cannot be read.
std::string gnomeSetting(const char* schemaAndKey)
{
    try {
        const Pipe pipe(std::string("/usr/bin/gsettings get ") + schemaAndKey + " 2>/dev/null",
                        GSETTINGS_LIMIT);
        if (pipe.get() == nullptr)
            return {};
        std::string text;
        char buffer[512];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0 && text.size() <= MAX_SETTING)
            text.append(buffer, got);
        return text.size() > MAX_SETTING ? std::string() : qs::trim(text);
    } catch (...) {
        return {};
    }
}

// Printable characters only: settings reach the fingerprint and the diagnostic text.
std::string printable(std::string_view text)
{
    std::string kept;
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F)
            kept += c;
    return kept;
}

// 'text' -> text (GVariant's quoting of a string: backslash escapes).
std::string unquote(std::string_view text)
{
    if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') || text.back() != text.front())
        return {};
    std::string plain;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\' && i + 2 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

// ['a', 'b'] (or @as []) -> a;b
std::string joinStringArray(std::string_view text)
{
    const auto open = text.find('[');
    const auto close = text.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return {};
    std::string joined;
    std::size_t at = open + 1;
    while (at < close) {
        while (at < close && (text[at] == ' ' || text[at] == ','))
            ++at;
        if (at >= close)
            break;
        const char quote = text[at];
        std::size_t end = at + 1;
        while (end < close && text[end] != quote)
            end += text[end] == '\\' ? 2 : 1;
        const std::string item = printable(unquote(text.substr(at, std::min(end, close - 1) - at + 1)));
        if (!item.empty())
            joined += (joined.empty() ? "" : ";") + item;
        at = end + 1;
    }
    return joined;
}

// scheme://user:password@host:port/path -> host and port; credentials are never kept.
void splitProxyUrl(std::string_view url, std::string& host, std::string& port)
{
    const auto scheme = url.find("://");
    if (scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    const auto credentials = url.rfind('@');
    if (credentials != std::string_view::npos)
        url.remove_prefix(credentials + 1);
    std::string_view hostPart = url;
    std::string_view portPart;
    if (!url.empty() && url.front() == '[') { // [IPv6]:port
        const auto end = url.find(']');
        hostPart = url.substr(0, end == std::string_view::npos ? url.size() : end + 1);
        if (end != std::string_view::npos && end + 1 < url.size() && url[end + 1] == ':')
            portPart = url.substr(end + 2);
    } else if (const auto colon = url.rfind(':'); colon != std::string_view::npos) {
        hostPart = url.substr(0, colon);
        portPart = url.substr(colon + 1);
    }
    host = printable(hostPart);
    port = portPart.find_first_not_of("0123456789") == std::string_view::npos ? std::string(portPart) : "";
}

std::string variable(const char* lower, const char* upper)
{
    for (const char* name : {lower, upper}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return std::string(value).substr(0, MAX_SETTING);
    }
    return {};
}

} // namespace

ProxySettings gnomeProxySettings(std::string_view mode, std::string_view host, std::string_view port,
                                 std::string_view ignoreHosts)
{
    ProxySettings settings;
    if (unquote(mode) != "manual")
        return settings;
    settings.valid = true;
    const std::string portText(port.substr(port.rfind(' ') + 1));
    const bool numeric = !portText.empty() && portText.find_first_not_of("0123456789") == std::string::npos &&
                         portText.size() <= 5 && portText != "0";
    settings.proxy = printable(unquote(host)) + ":" + (numeric ? portText : "");
    settings.exceptions = joinStringArray(ignoreHosts);
    return settings;
}

ProxySettings environmentProxySettings(std::string_view httpProxy, std::string_view httpsProxy,
                                       std::string_view noProxy)
{
    ProxySettings settings;
    const std::string_view url = httpProxy.empty() ? httpsProxy : httpProxy;
    if (url.empty() && noProxy.empty())
        return settings;
    settings.valid = true;
    std::string host;
    std::string port;
    splitProxyUrl(url, host, port);
    settings.proxy = host + ":" + port;
    std::string_view rest = noProxy;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string item = printable(rest.substr(0, comma));
        if (!item.empty())
            settings.exceptions += (settings.exceptions.empty() ? "" : ";") + item;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return settings;
}

ProxySettings getProxySettings()
{
    const std::string mode = gnomeSetting("org.gnome.system.proxy mode");
    if (unquote(mode) == "manual")
        return gnomeProxySettings(mode, gnomeSetting("org.gnome.system.proxy.http host"),
                                  gnomeSetting("org.gnome.system.proxy.http port"),
                                  gnomeSetting("org.gnome.system.proxy ignore-hosts"));
    return environmentProxySettings(variable("http_proxy", "HTTP_PROXY"), variable("https_proxy", "HTTPS_PROXY"),
                                    variable("no_proxy", "NO_PROXY"));
}

} // namespace detector
