#pragma once

#include <string>
#include <vector>

namespace detector
{

// The first IPv4 address of an interface that is up and not a loopback, as numeric text; "" when
// there is none. InternalError when the interface list cannot be read.
std::string localIp();

// The link-layer addresses of the interfaces that are up and not loopbacks, in upper-case
// hexadecimal without separators. InternalError when the interface list cannot be read.
std::vector<std::string> macs();

// The system's HTTP proxy. This system has no one system-wide proxy setting, so none is reported:
// empty texts and valid false, as when a system gives no proxy settings.
struct ProxySettings {
    std::string proxy;
    std::string exceptions;
    bool valid = false;
};
ProxySettings getProxySettings();

} // namespace detector
