#pragma once

#include "crypto/testing/OpensslTool.h"
#include "pki/asn1/ByteVector.h"
#include "pki/pkcs10/Pkcs10.h"
#include "provider/keystore/KeyStore.h"

#include <string>

// The key's SubjectPublicKeyInfo as the pki code writes it, in PEM.
inline std::string publicKeyPem(KeyStore& store, const KeyRecord& key)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const ByteVector der = pkcs10::subjectKeyInfo(store.formPublicKeyInfo(key)).derEncoding();
    std::string base64;
    for (std::size_t i = 0; i < der.size(); i += 3) {
        const unsigned n = unsigned{der[i]} << 16 | (i + 1 < der.size() ? unsigned{der[i + 1]} << 8 : 0) |
                           (i + 2 < der.size() ? der[i + 2] : 0);
        base64 += alphabet[n >> 18 & 63];
        base64 += alphabet[n >> 12 & 63];
        base64 += i + 1 < der.size() ? alphabet[n >> 6 & 63] : '=';
        base64 += i + 2 < der.size() ? alphabet[n & 63] : '=';
    }
    std::string pem = "-----BEGIN PUBLIC KEY-----\n";
    for (std::size_t i = 0; i < base64.size(); i += 64)
        pem += base64.substr(i, 64) + "\n";
    return pem + "-----END PUBLIC KEY-----\n";
}

// openssl dgst with the GOST engine and the CryptoPro GOST R 34.11-94 hash (or the digest named): does
// the signature (s then r, as OpenSSL writes it) of the data verify under the key?
inline bool opensslVerifies(const std::string& pem, const ByteVector& data, const ByteVector& signature,
                            const std::string& digest = "md_gost94")
{
    cryptotest::TempDir dir;
    cryptotest::writeFile(dir.file("key.pem"), ByteVector(pem.begin(), pem.end()));
    cryptotest::writeFile(dir.file("data"), data);
    cryptotest::writeFile(dir.file("sig"), signature);
    const std::string command = "OPENSSL_CONF='" + cryptotest::engineConfig() +
                                "' openssl dgst -engine gost -" + digest + " -verify '" +
                                dir.file("key.pem").string() + "' -signature '" + dir.file("sig").string() +
                                "' '" + dir.file("data").string() + "' 2>&1";
    try {
        return cryptotest::run(command).find("Verified OK") != std::string::npos;
    } catch (const std::runtime_error&) {
        return false;
    }
}
