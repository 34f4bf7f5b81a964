#pragma once

// Runs each CSP test as the unprivileged test user, whose home holds the CSP folder, with a
// password program of the test and the CSP's configuration written by the test.

#include "base/fs/tests/TestSupport.h"
#include "csp/CryptoApi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace csptest
{

using Bytes = std::vector<std::uint8_t>;

inline std::string home()
{
    return std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
}

inline std::string cspFolder()
{
    return home() + "/.orvex-csp";
}

// The test's own folder in the test user's home: the password program and its files.
inline std::string workFolder()
{
    return home() + "/csp-test";
}

inline void writeFile(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// The password program: notes each run, then answers the text of the file "answer", or fails when
// there is none.
inline std::string askpassProgram()
{
    return workFolder() + "/askpass";
}

inline void setAnswer(const std::string& answer)
{
    writeFile(workFolder() + "/answer", answer, 0600);
}

inline void clearAnswer()
{
    std::filesystem::remove(workFolder() + "/answer");
}

inline int askpassRuns()
{
    std::ifstream runs(workFolder() + "/runs");
    std::string line;
    int count = 0;
    while (std::getline(runs, line))
        ++count;
    return count;
}

// The CSP configuration; the password program and a display come first unless left out.
inline void configure(const std::string& extra, bool withPasswordProgram = true)
{
    std::filesystem::create_directories(cspFolder());
    ::chmod(cspFolder().c_str(), 0700);
    std::string text;
    if (withPasswordProgram)
        text += "askpass " + askpassProgram() + "\nenv DISPLAY=:99\naskpass-timeout 5\n";
    writeFile(cspFolder() + "/csp.conf", text + extra, 0600);
}

inline void resetHome()
{
    std::error_code ignored;
    std::filesystem::remove_all(cspFolder(), ignored);
    std::filesystem::remove_all(workFolder(), ignored);
    std::filesystem::create_directories(workFolder());
    ::chmod(workFolder().c_str(), 0700);
    writeFile(askpassProgram(),
              "#!/bin/sh\n"
              "here=$(dirname \"$0\")\n"
              "echo \"$1\" >> \"$here/runs\"\n"
              "[ -f \"$here/answer\" ] || exit 1\n"
              "exec cat \"$here/answer\"\n",
              0700);
}

// Runs the body as the test user in a fresh CSP home; the test fails when the body records a
// failure or throws.
template <class Body>
void asTestUser(Body&& body)
{
    const int status = testsupport::runAsTestUser([&] {
        const passwd* user = ::getpwuid(::getuid());
        ::setenv("HOME", user->pw_dir, 1);
        ::unsetenv("DISPLAY");
        resetHome();
        body();
        const bool passed = !::testing::Test::HasFailure();
        std::error_code ignored;
        std::filesystem::remove_all(cspFolder(), ignored);
        std::filesystem::remove_all(workFolder(), ignored);
        return passed;
    });
    EXPECT_EQ(status, 0) << "the test body failed as the test user (see its output above)";
}

inline const char* text(const Bytes& bytes)
{
    return reinterpret_cast<const char*>(bytes.data());
}

// The CryptoAPI's two-call pattern for a provider parameter; empty with the error on failure.
inline Bytes provParam(HCRYPTPROV provider, DWORD param, DWORD flags, DWORD* error = nullptr)
{
    DWORD length = 0;
    if (!CryptGetProvParam(provider, param, nullptr, &length, flags)) {
        if (error != nullptr)
            *error = GetLastError();
        return {};
    }
    Bytes value(length);
    if (!CryptGetProvParam(provider, param, value.data(), &length, flags)) {
        if (error != nullptr)
            *error = GetLastError();
        return {};
    }
    value.resize(length);
    return value;
}

inline std::string provText(HCRYPTPROV provider, DWORD param, DWORD flags = 0)
{
    const Bytes value = provParam(provider, param, flags);
    return value.empty() ? std::string() : std::string(text(value));
}

// Every item of an enumeration (containers or readers), first then next.
inline std::vector<Bytes> enumerate(HCRYPTPROV provider, DWORD param, DWORD flags, DWORD nextFlag, DWORD* end)
{
    std::vector<Bytes> items;
    for (DWORD first = CRYPT_FIRST;; first = nextFlag) {
        DWORD error = 0;
        Bytes item = provParam(provider, param, flags | first, &error);
        if (item.empty()) {
            *end = error;
            return items;
        }
        items.push_back(std::move(item));
    }
}

// A context, released at the end of the scope; handle 0 and the error when the acquire failed.
struct Context {
    Context(const char* name, DWORD type, DWORD flags)
    {
        if (!CryptAcquireContextA(&handle, name, nullptr, type, flags)) {
            error = GetLastError();
            handle = 0;
        }
    }
    ~Context()
    {
        if (handle != 0)
            CryptReleaseContext(handle, 0);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    HCRYPTPROV handle = 0;
    DWORD error = 0;
};

inline bool setPassword(HCRYPTPROV provider, const std::string& password)
{
    return CryptSetProvParam(provider, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(password.c_str()), 0) != 0;
}

// Creates a container with a key pair; the password comes from the password program unless given.
inline bool createKeyContainer(const char* name, DWORD type, const std::string& password = {})
{
    Context context(name, type, CRYPT_NEWKEYSET);
    if (context.handle == 0)
        return false;
    if (!password.empty() && !setPassword(context.handle, password))
        return false;
    HCRYPTKEY key = 0;
    if (!CryptGenKey(context.handle, AT_KEYEXCHANGE, 0, &key))
        return false;
    CryptDestroyKey(key);
    return true;
}

// Hashes the data with the algorithm in the context; the hash handle, 0 on failure.
inline HCRYPTHASH hashOf(HCRYPTPROV provider, ALG_ID algorithm, const Bytes& data)
{
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(provider, algorithm, 0, 0, &hash))
        return 0;
    if (!CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0)) {
        CryptDestroyHash(hash);
        return 0;
    }
    return hash;
}

inline Bytes hashValue(HCRYPTHASH hash)
{
    DWORD length = 0;
    if (!CryptGetHashParam(hash, HP_HASHVAL, nullptr, &length, 0))
        return {};
    Bytes value(length);
    if (!CryptGetHashParam(hash, HP_HASHVAL, value.data(), &length, 0))
        return {};
    return value;
}

// The signature of the hash with the container key, empty with the error on failure.
inline Bytes sign(HCRYPTHASH hash, DWORD keySpec, DWORD* error = nullptr)
{
    DWORD length = 0;
    Bytes signature;
    if (CryptSignHashA(hash, keySpec, nullptr, 0, nullptr, &length)) {
        signature.resize(length);
        if (CryptSignHashA(hash, keySpec, nullptr, 0, signature.data(), &length))
            return signature;
    }
    if (error != nullptr)
        *error = GetLastError();
    return {};
}

// Signs data with the named container's exchange key; the error code, 0 on success.
inline DWORD signWith(const char* name, ALG_ID digest, const std::string& password = {}, Bytes* signature = nullptr)
{
    Context context(name, PROV_GOST_2012_256, 0);
    if (context.handle == 0)
        return context.error;
    if (!password.empty())
        setPassword(context.handle, password);
    const HCRYPTHASH hash = hashOf(context.handle, digest, testsupport::toBytes("data to sign"));
    DWORD error = 0;
    Bytes result = sign(hash, AT_KEYEXCHANGE, &error);
    CryptDestroyHash(hash);
    if (signature != nullptr)
        *signature = result;
    return result.empty() ? error : 0;
}

// The certificate attached to the container's exchange key, read through the context; empty when none.
inline Bytes attachedCertificate(HCRYPTPROV provider)
{
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(provider, AT_KEYEXCHANGE, &key))
        return {};
    DWORD length = 0;
    Bytes certificate;
    if (CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &length, 0)) {
        certificate.resize(length);
        if (!CryptGetKeyParam(key, KP_CERTIFICATE, certificate.data(), &length, 0))
            certificate.clear();
    }
    CryptDestroyKey(key);
    return certificate;
}

inline mode_t modeOf(const std::string& path)
{
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

} // namespace csptest
