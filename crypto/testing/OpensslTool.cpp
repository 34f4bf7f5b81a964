#include "crypto/testing/OpensslTool.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace cryptotest {

std::string engineConfig()
{
    return ORVEX_CRYPTO_TEST_OPENSSL_CONF;
}

std::string run(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot start: " + command);
    std::string out;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("command failed (status " + std::to_string(status) + "): " + command);
    return out;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-crypto-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes issueWithTestCa(const TempDir& dir, const Bytes& request, unsigned serial)
{
    const auto path = [&dir](const char* name) { return "'" + dir.file(name).string() + "'"; };
    writeFile(dir.file("req.der"), request);
    run("openssl genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:A -out " + path("ca.key") +
        " 2>/dev/null");
    run("openssl req -engine gost -x509 -new -key " + path("ca.key") + " -subj '/CN=Test CA' -days 2 -out " +
        path("ca.pem") + " 2>/dev/null");
    run("openssl x509 -engine gost -req -inform DER -in " + path("req.der") + " -CA " + path("ca.pem") +
        " -CAkey " + path("ca.key") + " -set_serial " + std::to_string(serial) + " -days 2 -outform DER -out " +
        path("user.der") + " 2>/dev/null");
    return readFile(dir.file("user.der"));
}

std::string toHex(const Bytes& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : data) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

Bytes fromHex(std::string_view text)
{
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == ':' || c == '\n' || c == '\r' || c == '\t')
            continue;
        else
            throw std::invalid_argument("not hexadecimal: " + std::string(text));
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits: " + std::string(text));
    return out;
}

Bytes reversed(Bytes data)
{
    std::reverse(data.begin(), data.end());
    return data;
}

Bytes pseudoRandomBytes(size_t count, uint32_t seed)
{
    std::mt19937 engine(seed);
    Bytes out(count);
    for (auto& b : out)
        b = uint8_t(engine());
    return out;
}

} // namespace cryptotest
