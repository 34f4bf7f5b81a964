#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Cross-checks against OpenSSL with the GOST engine. Every failure of the tool is a test failure:
// the dependency script installs it, so nothing is skipped when it is missing.
namespace cryptotest {

using Bytes = std::vector<uint8_t>;

// A configuration that loads the GOST engine for every algorithm (for dgst, enc and speed).
std::string engineConfig();

// Runs a shell command and returns what it wrote to standard output; throws std::runtime_error
// with the command and its exit status when it does not exit with 0.
std::string run(const std::string& command);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path file(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const Bytes& data);
Bytes readFile(const std::filesystem::path& path);

// A certificate (DER) that a throwaway GOST R 34.10-2001 test authority ("CN=Test CA"; its key and
// certificate left in dir as ca.key and ca.pem) issues for a certification request (DER), with the given
// serial.
Bytes issueWithTestCa(const TempDir& dir, const Bytes& request, unsigned serial);

std::string toHex(const Bytes& data);
// Hexadecimal text in either case; white space and ':' are skipped.
Bytes fromHex(std::string_view text);
Bytes reversed(Bytes data);
// Deterministic pseudo-random test data.
Bytes pseudoRandomBytes(size_t count, uint32_t seed);

} // namespace cryptotest
