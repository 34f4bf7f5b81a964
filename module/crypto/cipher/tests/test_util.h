// Helpers of the cipher tests: hex conversion, deterministic pseudo-random data and a runner
// for the openssl command line (with the GOST engine configuration) as an independent check.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace cipher_test {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string &s)
{
    Bytes out;
    std::string digits;
    for (char ch : s)
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            digits += ch;
    if (digits.size() % 2 != 0)
        throw std::invalid_argument("odd hex string");
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string to_hex(const uint8_t *p, size_t n)
{
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string to_hex(const Bytes &b)
{
    return to_hex(b.data(), b.size());
}

inline Bytes random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto &b : out)
        b = static_cast<uint8_t>(gen());
    return out;
}

inline Bytes concat(const Bytes &a, const Bytes &b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Runs "openssl <args> -in <tmp> -out <tmp>" with the GOST engine configuration and returns
// the output file; "{in}" and "{out}" in args place the files instead (a command without input
// names only "{out}"). Throws when openssl
// fails, so a missing tool fails the test.
inline Bytes openssl(const std::string &args, const Bytes &input)
{
    char in_path[] = "/tmp/modcrypto_in_XXXXXX";
    char out_path[] = "/tmp/modcrypto_out_XXXXXX";
    int in_fd = mkstemp(in_path);
    int out_fd = mkstemp(out_path);
    if (in_fd < 0 || out_fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(out_fd);
    if (!input.empty() && write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("write failed");
    close(in_fd);
    std::string a = args;
    if (a.find("{in}") == std::string::npos && a.find("{out}") == std::string::npos)
        a += " -in {in} -out {out}";
    if (a.find("{in}") != std::string::npos)
        a.replace(a.find("{in}"), 4, in_path);
    if (a.find("{out}") != std::string::npos)
        a.replace(a.find("{out}"), 5, out_path);
    std::string cmd = "OPENSSL_CONF=" GOST_OPENSSL_CONF " openssl " + a + " 2>/dev/null";
    int rc = std::system(cmd.c_str());
    std::ifstream f(out_path, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    unlink(in_path);
    unlink(out_path);
    if (rc != 0)
        throw std::runtime_error("openssl failed: " + cmd);
    return out;
}

} // namespace cipher_test
