#pragma once

#include <map>
#include <string>

// How openssl (with the GOST engine) names the algorithms and parameter sets in its text output,
// against this system's display names and OIDs.
namespace openssl_names {

inline const std::map<std::string, std::string> SIGNATURE{
    {"sha256WithRSAEncryption", "SHA-256 with RSA Encryption"},
    {"sha512WithRSAEncryption", "SHA-512 with RSA Encryption"},
    {"GOST R 34.11-94 with GOST R 34.10-2001", "GOST R 34.10-2001/GOST R 34.11-94"},
    {"GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)", "GOST R 34.10-2012-256/GOST R 34.11-2012-256"},
    {"GOST R 34.10-2012 with GOST R 34.11-2012 (512 bit)", "GOST R 34.10-2012-512/GOST R 34.11-2012-512"},
};

inline const std::map<std::string, std::string> PUBLIC_KEY{
    {"rsaEncryption", "RSA encryption"},
    {"GOST R 34.10-2001", "GOST R 34.10-2001"},
    {"GOST R 34.10-2012 with 256 bit modulus", "GOST R 34.10-2012-256"},
    {"GOST R 34.10-2012 with 512 bit modulus", "GOST R 34.10-2012-512"},
};

inline const std::map<std::string, std::string> PARAM_SET{
    {"id-GostR3410-2001-CryptoPro-A-ParamSet", "1.2.643.2.2.35.1"},
    {"id-GostR3410-2001-CryptoPro-B-ParamSet", "1.2.643.2.2.35.2"},
    {"id-GostR3410-2001-CryptoPro-C-ParamSet", "1.2.643.2.2.35.3"},
    {"id-GostR3410-2001-CryptoPro-XchA-ParamSet", "1.2.643.2.2.36.0"},
    {"id-GostR3410-2001-CryptoPro-XchB-ParamSet", "1.2.643.2.2.36.1"},
    {"GOST R 34.10-2012 (256 bit) ParamSet A", "1.2.643.7.1.2.1.1.1"},
    {"GOST R 34.10-2012 (512 bit) ParamSet A", "1.2.643.7.1.2.1.2.1"},
    {"GOST R 34.10-2012 (512 bit) ParamSet B", "1.2.643.7.1.2.1.2.2"},
    {"GOST R 34.10-2012 (512 bit) ParamSet C", "1.2.643.7.1.2.1.2.3"},
};

inline std::string lookup(const std::map<std::string, std::string>& table, const std::string& name)
{
    const auto found = table.find(name);
    return found == table.end() ? "<openssl name not in test table: " + name + ">" : found->second;
}

}  // namespace openssl_names
