/*
 * Answers every system question from plain fields, so a test overrides a default and hands the
 * object to the code under test. The interface's methods are const, so the files, the write count
 * and the random counter are mutable: a marker written by one call is found by the next, and
 * random bytes go on where the last call stopped.
 */
#pragma once

#include "base/fs/FileIOError.h"
#include "commands/detector/SystemFacts.h"

#include <map>
#include <set>
#include <stdexcept>

namespace detector::testing
{

// Facts given by the test. Files live in a map; a path in unwritable cannot be written; a text fact
// with throwMessage set throws std::runtime_error with it.
struct FakeSystemFacts : SystemFacts {
    NumberFact processors{8, 0};
    NumberFact memory{17179869184ull, 0};
    TextFact zone{"MSK", 0};
    std::string homeFolder = "/home/anna";
    std::string user = "anna";
    std::string computer = "desk";
    // An empty message means the matching call returns its value instead of throwing.
    std::string throwHome, throwUser, throwComputer;
    OsCommonInfo os{"Linux", "6.1.0-13-amd64", 64, true};
    std::string ip = "192.168.1.20";
    std::vector<std::string> macList{"0A0B0C0D0E0F"};
    bool failNetworkList = false;

    mutable std::map<std::string, std::vector<std::uint8_t>> files;
    std::set<std::string> unwritable;
    // Kept apart from files: inode answers a number only for a path present in both maps. A test
    // can thus fix a marker's inode before the marker is written.
    std::map<std::string, std::uint64_t> inodes;
    // Counts successful writes only; a refused write leaves it unchanged.
    mutable int writes = 0;
    NumberFact disk{500107862016ull, 0};
    // Runs on across calls and wraps from 0xFF to 0x00, so two requests in a row get different but
    // predictable bytes.
    mutable std::uint8_t nextRandom = 0x10;

    std::vector<LinkInterface> links;
    std::map<unsigned, NumberFact> mtus;
    ResolverState dns{1, {0x0100A8C0u, 0, 0}, 0}; // 192.168.0.1
    ProxySettings proxySettings;
    // The refresh rate works out as 148500000 / (2200 * 1125) = 60 Hz.
    std::optional<DisplayMode> mode = DisplayMode{2560, 1600, 148500000, 2200, 1125, false, false};

    static std::string orThrow(const std::string& value, const std::string& message)
    {
        if (!message.empty())
            throw std::runtime_error(message);
        return value;
    }

    NumberFact processorCount() const override { return processors; }
    NumberFact memoryBytes() const override { return memory; }
    TextFact timeZone() const override { return zone; }
    std::string home() const override { return orThrow(homeFolder, throwHome); }
    std::string userName() const override { return orThrow(user, throwUser); }
    std::string computerName() const override { return orThrow(computer, throwComputer); }
    OsCommonInfo osCommonInfo() const override { return os; }
    std::string localIp() const override { return ip; }
    std::vector<std::string> macs() const override { return macList; }

    bool fileExists(const std::string& path) const override { return files.count(path) != 0; }
    std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) const override
    {
        const auto found = files.find(path);
        if (found == files.end())
            return std::nullopt;
        return found->second;
    }
    void writePrivateFile(const std::string& path, const std::vector<std::uint8_t>& bytes) const override
    {
        // Checked before anything changes, so a refused write leaves both the count and the old
        // content as they were.
        if (unwritable.count(path) != 0)
            throw filesys::WriteFileError(path);
        ++writes;
        files[path] = bytes;
    }
    NumberFact inode(const std::string& path) const override
    {
        const auto found = inodes.find(path);
        // Error 2 is ENOENT, the errno a real lookup gives for a missing file.
        if (found == inodes.end() || files.count(path) == 0)
            return NumberFact{0, 2};
        return NumberFact{found->second, 0};
    }
    NumberFact diskSize(const std::string& path) const override { return disk; }
    std::vector<std::uint8_t> randomBytes(std::uint32_t count) const override
    {
        std::vector<std::uint8_t> bytes(count);
        for (auto& byte : bytes)
            byte = nextRandom++;
        return bytes;
    }

    std::vector<LinkInterface> linkInterfaces() const override
    {
        if (failNetworkList)
            throw std::runtime_error("no interfaces");
        return links;
    }
    NumberFact mtu(unsigned index) const override
    {
        const auto found = mtus.find(index);
        // An interface without an entry fails with errno 19, ENODEV, so a test provokes an MTU
        // error by leaving the index out.
        return found == mtus.end() ? NumberFact{0, 19} : found->second;
    }
    ResolverState resolver() const override { return dns; }
    ProxySettings proxy() const override { return proxySettings; }
    std::optional<DisplayMode> display() const override { return mode; }
};

} // namespace detector::testing
