#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace detector
{

// The first IPv4 address of an interface that is up and not a loopback, as numeric text; "" when
// there is none. InternalError when the interface list cannot be read.
std::string localIp();

// The link-layer addresses of the interfaces that are up and not loopbacks, in upper-case
// hexadecimal without separators. InternalError when the interface list cannot be read.
std::vector<std::string> macs();

// The desktop's HTTP proxy: proxy is "host:port" (either side empty when not set), exceptions the
// hosts that go without it joined with ";", valid whether a proxy setting was found at all.
struct ProxySettings {
    std::string proxy;
    std::string exceptions;
    bool valid = false;
};
// GNOME's settings (org.gnome.system.proxy, read with gsettings) when their mode is "manual", else the
// environment's http_proxy (https_proxy when it has none) and no_proxy; valid false when neither has
// any. A proxy's user name and password are never taken.
ProxySettings getProxySettings();
// The same from GNOME's values as gsettings prints them ('manual', 'host', 8080, ['a', 'b']).
ProxySettings gnomeProxySettings(std::string_view mode, std::string_view host, std::string_view port,
                                 std::string_view ignoreHosts);
// The same from the variables' values (a proxy URL, another, a comma-separated host list).
ProxySettings environmentProxySettings(std::string_view httpProxy, std::string_view httpsProxy,
                                       std::string_view noProxy);

} // namespace detector
