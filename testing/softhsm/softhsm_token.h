/*
 * Creates a throwaway PKCS#11 token by writing a configuration, exporting its path and running
 * softhsm2-util, then reads the slot number from that command's output. The export has to come
 * before the commands, because the child processes inherit the environment. Tests then take the
 * slot number, or run pkcs11-tool on the token, until the destructor deletes the folder.
 */
#pragma once

// A SoftHSM2 token in a private folder of the test process: the configuration is found through
// SOFTHSM2_CONF, which must be set before the library is loaded.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

class SoftHsmToken
{
  public:
    static constexpr const char* LIBRARY = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* LABEL = "orvex";
    static constexpr const char* USER_PIN = "12345678";
    static constexpr const char* SO_PIN = "87654321";

    SoftHsmToken()
        : folder_(std::filesystem::temp_directory_path() / ("orvex-softhsm-" + std::to_string(::getpid())))
    {
        // Process ids get reused, so a folder of the same name may remain from an earlier run.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "tokens");
        const std::filesystem::path config = folder_ / "softhsm2.conf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // softhsm2-util reads it.
        std::ofstream(config) << "directories.tokendir = " << (folder_ / "tokens").string()
                              << "\nobjectstore.backend = file\nlog.level = ERROR\n";
        ::setenv("SOFTHSM2_CONF", config.c_str(), 1);
        const std::string output = run(std::string("softhsm2-util --init-token --free --label ") + LABEL +
                                       " --so-pin " + SO_PIN + " --pin " + USER_PIN);
        const std::size_t at = output.find("to slot ");
        if (at == std::string::npos)
            throw std::runtime_error("softhsm2-util: " + output);
        // Skips the 8 characters of "to slot ": "to slot 52" gives 52.
        slot_ = std::stoul(output.substr(at + 8));
    }
    ~SoftHsmToken() { std::filesystem::remove_all(folder_); }
    // A copy's destructor would delete the folder while the other object still uses it.
    SoftHsmToken(const SoftHsmToken&) = delete;
    SoftHsmToken& operator=(const SoftHsmToken&) = delete;

    unsigned long slot() const { return slot_; }
    const std::filesystem::path& folder() const { return folder_; }

    // pkcs11-tool on the token, logged in as the user; its standard output.
    std::string tool(const std::string& arguments) const
    {
        return run(std::string("pkcs11-tool --module ") + LIBRARY + " --token-label " + LABEL + " --login --pin " +
                   USER_PIN + " " + arguments);
    }

    static std::string run(const std::string& command)
    {
        std::string output;
        // Merging in standard error lets the constructor's exception carry the tool's own message.
        FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
        if (pipe == nullptr)
            return output;
        std::array<char, 4096> buffer{};
        std::size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            output.append(buffer.data(), n);
        ::pclose(pipe);
        return output;
    }

  private:
    std::filesystem::path folder_;
    unsigned long slot_ = 0;
};
