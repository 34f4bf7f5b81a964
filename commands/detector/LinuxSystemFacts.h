/*
 * Declares the SystemFacts implementation that asks the running Linux system, so that the
 * fingerprint code depends only on the interface.
 */
#pragma once

#include "commands/detector/SystemFacts.h"

namespace detector
{

// The facts of this Linux machine. Stateless; the network and display facts live in files of their own.
class LinuxSystemFacts final : public SystemFacts
{
  public:
    NumberFact processorCount() const override;
    NumberFact memoryBytes() const override;
    TextFact timeZone() const override;
    std::string home() const override;
    std::string userName() const override;
    std::string computerName() const override;
    OsCommonInfo osCommonInfo() const override;
    std::string localIp() const override;
    std::vector<std::string> macs() const override;

    bool fileExists(const std::string& path) const override;
    std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) const override;
    void writePrivateFile(const std::string& path, const std::vector<std::uint8_t>& bytes) const override;
    // Names the file itself and not its path, so a file replaced by a new one usually gets another
    // number.
    NumberFact inode(const std::string& path) const override;
    NumberFact diskSize(const std::string& path) const override;
    std::vector<std::uint8_t> randomBytes(std::uint32_t count) const override;

    // Leaves out loopback and interfaces that are down; throws InternalError when the list cannot
    // be read.
    std::vector<LinkInterface> linkInterfaces() const override;
    NumberFact mtu(unsigned interfaceIndex) const override;
    ResolverState resolver() const override;
    ProxySettings proxy() const override;
    // Blocks while a child process asks the display server; empty when DISPLAY is unset or the
    // query fails.
    std::optional<DisplayMode> display() const override;
};

} // namespace detector
