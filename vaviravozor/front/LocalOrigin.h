#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace front
{

// The host of an Origin as a browser would reach it, when that host is this machine: a loopback or
// unspecified address in any spelling a browser normalises (127.0.0.0/8, 0.0.0.0/8, ::1, ::, their
// IPv4-mapped and IPv4-compatible IPv6 forms, and IPv4 written as one number, with fewer parts, in
// hexadecimal or octal), "localhost" and every name under ".localhost", the service's own name, this
// machine's name, or a name that hostsText (the text of /etc/hosts) gives a loopback or unspecified
// address. Letters compare without case, trailing dots and percent-escapes of the host are undone.
// The answer names the host for the refusal: the address in its usual form, "localhost" for the
// localhost names, else the name. nullopt for any other host and for an origin without one.
std::optional<std::string> localOriginHost(std::string_view origin, std::string_view ownName,
                                           std::string_view hostsText, std::string_view machineName);

// localOriginHost with the service's own name, /etc/hosts and this machine's name.
std::optional<std::string> localOriginHost(std::string_view origin);

} // namespace front
