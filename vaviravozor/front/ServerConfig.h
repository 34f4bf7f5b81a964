#pragma once

#include "vaviravozor/front/Process.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_config
{

inline constexpr std::uint32_t FIRST_PORT = 1111;
inline constexpr std::uint32_t LAST_PORT = 1211;

// The configuration without the two values the system changes itself: the error-log level and
// the port digits of both listening addresses (127.0.0.1 and ::1), with the '#' that comments
// the IPv6 loopback's line out where the system has no IPv6. std::out_of_range when the error-log
// or the IPv4 listen marker is missing.
std::string normalizedConfig(const std::string& text);

// Null when the configuration file is the shipped one (apart from log level and port), else the
// reason. The text stays valid until the next call in the same thread.
const char* checkConfig(const std::string& path);

// The up to four characters after the first "listen 127.0.0.1:"; std::runtime_error with the
// "QS-010002" text when the configuration has no such line.
std::string nginxPort(const std::string& text);
// The configuration with its port replaced by newPort (unchanged when newPort is null): the first
// occurrence of the current port text and the port of the IPv6 loopback's "listen [::1]:" line.
std::vector<std::uint8_t> changePort(const std::vector<std::uint8_t>& config, const char* newPort);

// Whether the port can be bound on a loopback address now: free, held by another socket, or the
// address is not there (::1 where the system has no IPv6).
enum class LoopbackBind { FREE, TAKEN, NO_ADDRESS };
LoopbackBind tryLoopbackBind(bool ipv6, std::uint32_t port);
// True when the server could listen on the port on both loopback addresses: 127.0.0.1 and, where
// the system has it, ::1. A port that another program holds on either is not free: a browser that
// reaches the other address would reach that program.
bool isPortFree(std::uint32_t port);
// Once per process (while automatic selection is on): writes the first free port from 1111 to
// 1211 into the server's configuration (both listen lines). Leaves it alone while the server's executable is
// being replaced and when every port is taken; never throws.
void setPort();
// Forgets that the port was set (tests run several selections in one process).
void resetPortSelection();

// Ends what an old generation of the server left behind: an old master still running beside the
// current one is told to quit, and workers of our user whose master is gone are killed. Reports
// through log; never throws.
void checkOldNginxProcess(const std::function<void(const char*)>& log);

// The server's workers of the installation (isOurs: by its executable and user, see
// update::isInstallationServer) whose parent is neither the master in "nginx.pid"
// nor any other running master of our server (e.g. the parent is process 1 or a subreaper). The
// workers of an old master that was told to quit after an executable upgrade are not among them:
// they end by themselves once they have answered their last request (the update's own one).
std::vector<std::uint32_t> orphanedWorkers(const std::vector<process::Info>& processes, std::uint32_t master,
                                           const std::function<bool(std::uint32_t)>& isOurs);

// The boolean client property, or the default when it cannot be read; never throws.
bool checkClientProperty(const std::string& name, bool defaultValue);
// Writes client properties; every failure is swallowed.
void setClientProperties(const nlohmann::json& properties);

} // namespace server_config
