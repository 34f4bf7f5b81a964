#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "pki/asn1/ByteVector.h"

// Test helpers around the openssl command line (the independent implementation the parsers and
// encoders are checked against). Commands are built from fixed test paths only.
namespace openssl_cli {

struct Result {
    int status = -1;
    std::string output;
};

// The command's status and output as the shell runs it (redirections included).
inline Result runAsWritten(const std::string& command)
{
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    result.status = pclose(pipe);
    return result;
}

inline Result run(const std::string& command) { return runAsWritten(command + " 2>/dev/null"); }

// Output and error text together.
inline Result runWithErrors(const std::string& command) { return runAsWritten(command + " 2>&1"); }

inline ByteVector readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const ByteVector& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

inline std::string trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The text after "label" on the first line that holds it (trimmed), or "" when absent.
inline std::string after(const std::string& text, const std::string& label)
{
    for (const std::string& line : lines(text)) {
        const std::size_t at = line.find(label);
        if (at != std::string::npos) return trim(line.substr(at + label.size()));
    }
    return {};
}

// Hex digits (with or without colons) of the indented lines that follow the line holding label.
inline std::string hexBlockAfter(const std::string& text, const std::string& label)
{
    const std::vector<std::string> all = lines(text);
    std::string hex;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].find(label) == std::string::npos) continue;
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            const std::string line = trim(all[j]);
            if (line.empty() || line.find_first_not_of("0123456789abcdefABCDEF:") != std::string::npos) break;
            for (const char c : line)
                if (c != ':') hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        break;
    }
    return hex;
}

// "sname=value" lines of -nameopt sep_multiline,utf8,-esc_msb,sname, in order.
inline std::vector<std::pair<std::string, std::string>> nameLines(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& line : lines(text)) {
        if (line.size() < 4 || line[0] != ' ') continue;
        const std::string entry = trim(line);
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos) out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
}

inline std::string plainHex(const ByteVector& bytes)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace openssl_cli
