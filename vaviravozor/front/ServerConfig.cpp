/*
 * Keeps the nginx server's configuration and processes in order for the front. It checks the
 * configuration against the digest set at build time, moves the server to a loopback port that is
 * free, and picks out workers whose master is gone. The port digits are found by fixed marks in
 * the text, and the digest check, the port reader and the port writer share these marks. Port
 * selection first asks the core library for a client property, then probes ports by binding them,
 * and remembers its success in a flag for the process.
 */
#include "vaviravozor/front/ServerConfig.h"

#include "base/fs/DynamicLibrary.h"
#include "base/fs/Files.h"
#include "base/json/JsonCommand.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/text/Encoding.h"
#include "base/text/Hex.h"
#include "crypto/sha/Sha.h"
#include "vaviravozor/front/Answer.h"
#include "vaviravozor/front/CoreBinding.h"
#include "vaviravozor/front/HostPaths.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/update/Layout.h"
#include "vaviravozor/update/ServerGenerations.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <stdexcept>

#ifndef ORVEX_NGINX_CONF_SHA1
#error "the build defines the digest of the shipped server configuration"
#endif
#ifndef ORVEX_FIXED_HOST_NAME
#error "the build defines the system's fixed host name"
#endif

namespace server_config
{
namespace
{

constexpr char ERROR_LOG_MARK[] = "error_log logs/error.log ";
constexpr std::size_t ERROR_LOG_MARK_SIZE = sizeof ERROR_LOG_MARK - 1;
constexpr char LISTEN_MARK[] = "listen 127.0.0.1:";
constexpr std::size_t LISTEN_MARK_SIZE = sizeof LISTEN_MARK - 1;
// The same port on the IPv6 loopback: browsers try ::1 first for names under .localhost. The line
// is commented out ('#' right before it) where the system has no IPv6 loopback.
constexpr char LISTEN6_MARK[] = "listen [::1]:";
constexpr std::size_t LISTEN6_MARK_SIZE = sizeof LISTEN6_MARK - 1;
// Fits the range 1111 to 1211. With a five-digit port the last digit would stay in the normalized
// text and the digest would no longer match.
constexpr std::size_t PORT_DIGITS = 4;

// Stays false when selection is switched off or fails, so that the next setPort() tries again.
bool isPortSet = false;

std::string readText(const std::string& path)
{
    const auto bytes = filesys::readFile(path, 0, 0);
    return std::string(bytes.begin(), bytes.end());
}

// Runs one command of the core library in this process, as the control panel does, and returns
// its result (null when it failed).
nlohmann::json runCoreCommand(json_api::CommandId id, nlohmann::json params)
{
    DynamicLibrary library(host::coreLibraryPath());
    library.keepLoaded();
    const auto coreTransmit = reinterpret_cast<orvex_signer::CoreTransmit>(library.getFunction("transmit"));
    JsonCommand command;
    command.id = id;
    command.params = std::move(params);
    command.sessionInfo = SessionInfo{"", ORVEX_FIXED_HOST_NAME};
    JsonAnswer answer;
    coreTransmit(&command, &answer);
    // A null result is neither array, object nor boolean, so checkClientProperty() turns a failed
    // command into its default.
    return answer.error.code() == 0 ? answer.result : nlohmann::json();
}

} // namespace

std::string normalizedConfig(const std::string& text)
{
    const auto d = text.find(ERROR_LOG_MARK);
    const auto p = text.find(';', d);
    const auto l = text.find(LISTEN_MARK, p);
    std::string tail = text.substr(l + LISTEN_MARK_SIZE + PORT_DIGITS);
    const auto six = tail.find(LISTEN6_MARK);
    if (six != std::string::npos) {
        // Only a '#' directly before the mark is dropped: "#listen [::1]:1115;" and "listen
        // [::1]:1115;" both become "listen [::1]:;". The std::min below keeps substr from throwing
        // when the text ends within the port digits.
        const std::size_t from = six > 0 && tail[six - 1] == '#' ? six - 1 : six;
        tail = tail.substr(0, from) + LISTEN6_MARK +
               tail.substr(std::min(tail.size(), six + LISTEN6_MARK_SIZE + PORT_DIGITS));
    }
    return text.substr(0, d + ERROR_LOG_MARK_SIZE) + text.substr(p, l + LISTEN_MARK_SIZE - p) + tail;
}

const char* checkConfig(const std::string& path)
{
    thread_local std::string reason;
    try {
        const std::string normalized = normalizedConfig(readText(encoding::sys_to_utf8(path)));
        // The digest covers the normalized text, so ORVEX_NGINX_CONF_SHA1 has to be made from that
        // form and not from the raw file. Any change to normalizedConfig() needs a new digest.
        const auto digest = sha1(std::vector<std::uint8_t>(normalized.begin(), normalized.end()));
        if (digest == conv::hex_to_bytes(ORVEX_NGINX_CONF_SHA1))
            return nullptr;
        reason = "Check nginx config hash check failed";
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "Check nginx config common error";
    }
    return reason.c_str();
}

std::string nginxPort(const std::string& text)
{
    const auto listen = text.find(LISTEN_MARK);
    if (listen == std::string::npos)
        throw std::runtime_error(orvex_signer::localization().message("QS-010002"));
    return text.substr(listen + LISTEN_MARK_SIZE, PORT_DIGITS);
}

std::vector<std::uint8_t> changePort(const std::vector<std::uint8_t>& config, const char* newPort)
{
    std::string text(config.begin(), config.end());
    const std::string current = nginxPort(text);
    // The current port is empty when the text ends right after the mark. Searching for an empty
    // string would match at position 0 and put the new port at the start of the file.
    if (newPort != nullptr && !current.empty()) {
        const auto at = text.find(current);
        text.replace(at, current.size(), newPort);
        // the IPv6 loopback listens on the same port
        const auto six = text.find(LISTEN6_MARK);
        if (six != std::string::npos)
            text.replace(six + LISTEN6_MARK_SIZE,
                         std::min(PORT_DIGITS, text.size() - six - LISTEN6_MARK_SIZE), newPort);
    }
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Finds out by binding a short-lived socket that never listens and is closed before the return.
LoopbackBind tryLoopbackBind(bool ipv6, std::uint32_t port)
{
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Any other failure, such as running out of descriptors, counts as taken, so a port that could
    // not be probed is not chosen.
    if (fd == -1)
        return errno == EAFNOSUPPORT && ipv6 ? LoopbackBind::NO_ADDRESS : LoopbackBind::TAKEN;
    // as the server binds: connections of an earlier server that linger in TIME_WAIT do not
    // count, a listening socket does
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int bound;
    if (ipv6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // Saved at once, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (bound == 0)
        return LoopbackBind::FREE;
    // EADDRNOTAVAIL for ::1 means that the system has no such address; EADDRINUSE and the rest
    // mean taken.
    return error == EADDRNOTAVAIL && ipv6 ? LoopbackBind::NO_ADDRESS : LoopbackBind::TAKEN;
}

bool isPortFree(std::uint32_t port)
{
    return tryLoopbackBind(false, port) == LoopbackBind::FREE &&
           tryLoopbackBind(true, port) != LoopbackBind::TAKEN;
}

void setPort()
{
    if (isPortSet)
        return;
    // nginx keeps this file while an old master still runs during an executable upgrade. The
    // running server holds its port, so a probe would find it taken and move the configuration to
    // another one. The flag is set so that later calls do not try either.
    if (::access(host::makeHostPath("nginx.pid.oldbin").c_str(), R_OK) == 0) {
        isPortSet = true;
        return;
    }
    // Returns without setting the flag, so the property is asked again at the next call. An
    // unreadable property counts as on.
    if (!checkClientProperty("qs_port_autoselect", true))
        return;
    try {
        // The lowest free port wins: with 1111 taken and 1112 free, 1112 is written. When all are
        // taken, the loop ends with the flag still false.
        for (std::uint32_t port = FIRST_PORT; port <= LAST_PORT; ++port) {
            if (!isPortFree(port))
                continue;
            const std::string text = std::to_string(port);
            const std::string path = host::nginxConfPath();
            filesys::writeFileAtomically(path, changePort(filesys::readFile(path, 0, 0), text.c_str()));
            // Set only after the write, so a failed write, swallowed below, leaves the selection
            // open for another call.
            isPortSet = true;
            return;
        }
    } catch (...) {
    }
}

void resetPortSelection()
{
    isPortSet = false;
}

namespace
{

bool endsWith(const std::string& text, std::string_view end)
{
    // The size is compared first, because the subtraction would wrap around for a text shorter
    // than the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

std::vector<std::uint32_t> orphanedWorkers(const std::vector<process::Info>& processes, std::uint32_t master,
                                           const std::function<bool(std::uint32_t)>& isOurs)
{
    const std::wstring serverName = encoding::utf8_to_utf16(host::SERVER_EXECUTABLE);
    // Every living server process of ours that is no worker counts as a master: one that is starting
    // may not show its title yet, and its workers must not be taken for orphans.
    std::set<std::uint32_t> liveMasters;
    // A pass of its own, since a worker may stand before its master in the list.
    for (const auto& info : processes)
        if (info.name == serverName && !info.zombie && !endsWith(info.title, ": worker process") &&
            isOurs(info.pid))
            liveMasters.insert(info.pid);
    std::vector<std::uint32_t> orphans;
    for (const auto& info : processes) {
        const bool isWorker = info.name == serverName && endsWith(info.title, ": worker process");
        // With master 200, a worker whose parent is 200 is skipped, while one whose parent is 1
        // goes on to isOurs(), which is asked last and only about workers that passed these tests.
        if (!isWorker || info.zombie || info.pid == master || info.ppid == master ||
            liveMasters.count(info.ppid) != 0)
            continue;
        if (isOurs(info.pid))
            orphans.push_back(info.pid);
    }
    return orphans;
}

void checkOldNginxProcess(const std::function<void(const char*)>& log)
{
    // The steps run in this order, and an exception in one skips the rest: its text is logged in
    // place of the success line.
    try {
        const update::Layout layout = update::Layout::current();
        if (const std::string ended = update::endOldGeneration(layout); !ended.empty())
            log(ended.c_str());
        orvex_signer::hostPid(); // (a server without its pid file is told in the log)
        update::endOrphanedWorkers(layout);
        log("Check old nginx process is successful");
    } catch (const std::exception& error) {
        log(error.what());
    } catch (...) {
        log("Error check old nginx process");
    }
}

bool checkClientProperty(const std::string& name, bool defaultValue)
{
    try {
        nlohmann::json value =
            runCoreCommand(json_api::PROPERTIES_GET, {{"keys", nlohmann::json::array({name})}});
        // The result is the list of requested properties, each an object of name and value.
        while (value.is_array() || value.is_object()) {
            // Has to come before front() and begin().value(), which need at least one element.
            if (value.empty())
                return defaultValue;
            // Goes down through the first element each time: [{"qs_port_autoselect": false}] leads
            // to the object and then to false.
            value = value.is_array() ? value.front() : value.begin().value();
        }
        // No conversion is made: a string "true" or a number gives the default.
        return value.is_boolean() ? value.get<bool>() : defaultValue;
    } catch (...) {
        return defaultValue;
    }
}

void setClientProperties(const nlohmann::json& properties)
{
    // A command that ends with an error code does not throw, and its null result is dropped here,
    // so the caller cannot tell whether the properties were written.
    try {
        runCoreCommand(json_api::PROPERTIES_SET, {{"properties", properties}});
    } catch (...) {
    }
}

} // namespace server_config
