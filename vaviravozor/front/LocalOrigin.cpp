#include "vaviravozor/front/LocalOrigin.h"

#include "vaviravozor/front/Process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#ifndef ORVEX_FIXED_HOST_NAME
#define ORVEX_FIXED_HOST_NAME "orvex-signer.localhost"
#endif

namespace front
{
namespace
{

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-escapes undone and ASCII letters in lower case, as a browser reads a host.
std::string decodeHost(std::string_view host)
{
    std::string decoded;
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host[i] == '%' && i + 2 < host.size() && hexDigit(host[i + 1]) >= 0 && hexDigit(host[i + 2]) >= 0) {
            decoded += static_cast<char>(hexDigit(host[i + 1]) * 16 + hexDigit(host[i + 2]));
            i += 2;
            continue;
        }
        decoded += host[i];
    }
    std::transform(decoded.begin(), decoded.end(), decoded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return decoded;
}

// The host part of an origin: after the scheme (when there is one) and any user information, up to
// the port, path, query or fragment; an IPv6 address keeps its brackets.
std::string_view hostOf(std::string_view origin)
{
    if (const auto scheme = origin.find("://"); scheme != std::string_view::npos)
        origin.remove_prefix(scheme + 3);
    origin = origin.substr(0, origin.find_first_of("/?#\\"));
    if (const auto at = origin.rfind('@'); at != std::string_view::npos)
        origin.remove_prefix(at + 1);
    if (!origin.empty() && origin.front() == '[') {
        const auto close = origin.find(']');
        return close == std::string_view::npos ? origin : origin.substr(0, close + 1);
    }
    return origin.substr(0, origin.find(':'));
}

// One part of a numeric IPv4 host as a browser reads it: "0x" hexadecimal, a leading "0" octal,
// else decimal.
std::optional<std::uint64_t> ipv4Part(std::string_view part)
{
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    } else if (part.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = hexDigit(c);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return value;
}

// The address of a host that a browser takes for IPv4 (its last label is a number): one to four
// parts, the last one filling the bytes the others left. nullopt when the host is no IPv4 address.
std::optional<std::uint32_t> parseIpv4(std::string_view host)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? host.npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() > 1 && parts.back().empty())
        parts.pop_back();
    if (parts.empty() || parts.size() > 4)
        return std::nullopt;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto value = ipv4Part(parts[i]);
        if (!value)
            return std::nullopt;
        if (i + 1 < parts.size()) {
            if (*value > 255)
                return std::nullopt;
            address |= *value << (8 * (3 - i));
        } else {
            if (*value >= (std::uint64_t{1} << (8 * (5 - parts.size()))))
                return std::nullopt;
            address |= *value;
        }
    }
    return static_cast<std::uint32_t>(address);
}

// 127.0.0.0/8 reaches this machine, and so does 0.0.0.0 (the whole 0.0.0.0/8 is no other host).
bool isLocalIpv4(std::uint32_t address)
{
    const auto first = address >> 24;
    return first == 127 || first == 0;
}

std::string ipv4Text(std::uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// ::1, ::, an IPv4 address of this machine mapped (::ffff:a.b.c.d), and a loopback address embedded
// (::127.a.b.c).
std::optional<std::string> localIpv6(const std::string& bracketed)
{
    const std::string inner = bracketed.substr(1, bracketed.size() - 2);
    in6_addr address{};
    if (::inet_pton(AF_INET6, inner.c_str(), &address) != 1)
        return std::nullopt;
    const auto* bytes = address.s6_addr;
    const bool firstTenZero = std::all_of(bytes, bytes + 10, [](std::uint8_t b) { return b == 0; });
    const bool mapped = firstTenZero && bytes[10] == 0xFF && bytes[11] == 0xFF;
    const bool embedded = firstTenZero && bytes[10] == 0 && bytes[11] == 0;
    if (!mapped && !embedded)
        return std::nullopt;
    const std::uint32_t ipv4 = (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
                               (std::uint32_t{bytes[14]} << 8) | bytes[15];
    // :: and ::1 are themselves embedded forms of 0.0.0.0 and 0.0.0.1; other 0.0.0.x are not
    const bool local = mapped ? isLocalIpv4(ipv4) : (ipv4 >> 24 == 127 || ipv4 <= 1);
    if (!local)
        return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
    return std::string(text);
}

std::string withoutTrailingDots(std::string name)
{
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

// True when the address text of a hosts-file line is a loopback or unspecified address.
bool isLocalAddressText(const std::string& text)
{
    in_addr ipv4{};
    if (::inet_pton(AF_INET, text.c_str(), &ipv4) == 1)
        return isLocalIpv4(ntohl(ipv4.s_addr));
    return localIpv6("[" + text + "]").has_value();
}

bool hostsFileNamesLocal(std::string_view hostsText, const std::string& name)
{
    std::istringstream lines{std::string(hostsText)};
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string address, alias;
        if (!(fields >> address) || !isLocalAddressText(address))
            continue;
        while (fields >> alias)
            if (withoutTrailingDots(decodeHost(alias)) == name)
                return true;
    }
    return false;
}

} // namespace

std::optional<std::string> localOriginHost(std::string_view origin, std::string_view ownName,
                                           std::string_view hostsText, std::string_view machineName)
{
    const std::string host = decodeHost(hostOf(origin));
    if (host.empty())
        return std::nullopt;
    if (host.front() == '[')
        return host.back() == ']' ? localIpv6(host) : std::nullopt;

    const std::string name = withoutTrailingDots(host);
    if (name.empty())
        return std::nullopt;
    const auto lastDot = name.rfind('.');
    const std::string_view lastLabel =
        lastDot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(lastDot + 1);
    // a browser reads a host whose last label is a number as IPv4 (and refuses it when that fails)
    const auto all = [](std::string_view text, int (*test)(int)) {
        return std::all_of(text.begin(), text.end(), [test](unsigned char c) { return test(c) != 0; });
    };
    const bool numeric = !lastLabel.empty() && (all(lastLabel, ::isdigit) ||
                                                (lastLabel.size() >= 2 && lastLabel.substr(0, 2) == "0x" &&
                                                 all(lastLabel.substr(2), ::isxdigit)));
    if (numeric) {
        const auto address = parseIpv4(host);
        return address && isLocalIpv4(*address) ? std::optional<std::string>(ipv4Text(*address))
                                                : std::nullopt;
    }
    constexpr std::string_view LOCALHOST = "localhost", UNDER_LOCALHOST = ".localhost";
    if (name == LOCALHOST ||
        (name.size() > UNDER_LOCALHOST.size() &&
         name.compare(name.size() - UNDER_LOCALHOST.size(), UNDER_LOCALHOST.size(), UNDER_LOCALHOST) == 0))
        return std::string(LOCALHOST);
    if (name == withoutTrailingDots(decodeHost(ownName)) ||
        (!machineName.empty() && name == withoutTrailingDots(decodeHost(machineName))) ||
        hostsFileNamesLocal(hostsText, name))
        return name;
    return std::nullopt;
}

std::optional<std::string> localOriginHost(std::string_view origin)
{
    char machine[256] = {};
    if (::gethostname(machine, sizeof machine - 1) != 0)
        machine[0] = '\0';
    return localOriginHost(origin, ORVEX_FIXED_HOST_NAME, process::readProcFile("/etc/hosts"), machine);
}

} // namespace front
