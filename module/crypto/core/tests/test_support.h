// Helpers of the module crypto library's tests: hex, deterministic random data and a runner
// for OpenSSL with the GOST engine (the independent tool the results are checked against).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace mctest {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(std::string_view text)
{
    Bytes out;
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

inline std::string to_hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

// Runs a shell command and returns its standard output.
inline Bytes run_capture(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
    Bytes out;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.insert(out.end(), buf, buf + n);
    int status = pclose(pipe);
    if (status != 0) throw std::runtime_error("command failed: " + command);
    return out;
}

// An OpenSSL configuration that loads the GOST engine for every algorithm, written once per process
// beside the test's temporary files.
struct RemovedAtExit {
    std::string path;
    ~RemovedAtExit() { std::remove(path.c_str()); }
};

inline const std::string& openssl_gost_config()
{
    static const RemovedAtExit file = [] {
        Bytes dir = run_capture("openssl version -e");
        std::string line(dir.begin(), dir.end());
        auto first = line.find('"'), last = line.rfind('"');
        if (first == std::string::npos || last <= first) throw std::runtime_error("no ENGINESDIR: " + line);
        std::string engines = line.substr(first + 1, last - first - 1);
        std::string file = "modcrypto-gost-" + std::to_string(getpid()) + ".cnf";
        std::ofstream cfg(file);
        cfg << "openssl_conf = openssl_def\n[openssl_def]\nengines = engine_section\n"
               "[engine_section]\ngost = gost_section\n[gost_section]\nengine_id = gost\n"
               "dynamic_path = " << engines << "/gost.so\ndefault_algorithms = ALL\n";
        return RemovedAtExit{file};
    }();
    return file.path;
}

// Runs "openssl <args>" with the GOST engine on the given input (fed through a file on stdin).
inline Bytes openssl(const std::string& args, const Bytes& input)
{
    std::string in_file = "modcrypto-in-" + std::to_string(getpid()) + ".bin";
    {
        std::ofstream f(in_file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    Bytes out = run_capture("OPENSSL_CONF=" + openssl_gost_config() + " openssl " + args + " < " + in_file);
    std::remove(in_file.c_str());
    return out;
}

// Lengths for the cross-checks: around block and buffer edges, and well past 1 KiB, where key
// meshing starts.
inline std::vector<size_t> crosscheck_lengths()
{
    return {0, 1, 7, 8, 9, 15, 16, 31, 32, 33, 55, 56, 63, 64, 65, 127, 128, 129, 1000, 1023, 1024,
            1025, 1031, 1032, 1033, 2047, 2048, 2049, 3000, 4096, 5003};
}

}  // namespace mctest
