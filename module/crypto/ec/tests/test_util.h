// Small helpers of the signature tests: hex strings to fixed-length byte strings, running the
// openssl command line with the GOST engine, and a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Big-endian bytes of a hex number, left-padded with zeros to `len` bytes (0: as long as needed).
inline Bytes hexBytes(std::string hex, size_t len = 0)
{
    if (hex.size() % 2)
        hex = "0" + hex;
    Bytes out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    if (len > out.size())
        out.insert(out.begin(), len - out.size(), 0);
    return out;
}

inline std::string toHex(const Bytes &b)
{
    static const char *digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

inline Bytes concat(const Bytes &a, const Bytes &b)
{
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

inline Bytes readFile(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path &p, const Bytes &b)
{
    std::ofstream(p, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
}

// Runs a shell command and returns its standard output; the test fails on a non-zero status.
inline std::string runCommand(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return out;
    }
    std::array<char, 4096> buf;
    size_t got;
    while ((got = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), got);
    int status = pclose(p);
    EXPECT_EQ(status, 0) << cmd << "\n" << out;
    return out;
}

// The value after "label" in openssl's text dump (hex digits up to the end of the line).
inline std::string textField(const std::string &text, const std::string &label)
{
    size_t pos = text.find(label);
    if (pos == std::string::npos)
        return "";
    pos += label.size();
    std::string hex;
    while (pos < text.size() && text[pos] != '\n') {
        if (isxdigit((unsigned char)text[pos]))
            hex += text[pos];
        pos++;
    }
    return hex;
}

class ScratchDir {
public:
    ScratchDir()
    {
        char tmpl[] = "/tmp/modcrypto-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};
