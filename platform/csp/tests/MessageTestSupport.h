#pragma once

// Enveloped messages through the CSP's CryptoAPI, with the keys and certificates made by openssl.

#include "platform/csp/tests/OpenSslTool.h"

#include <algorithm>

namespace csptest
{

// A certificate context of the CSP, freed at the end of the scope.
struct Certificate {
    explicit Certificate(const Bytes& encoded)
        : context(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, encoded.data(),
                                               static_cast<DWORD>(encoded.size())))
    {
    }
    ~Certificate()
    {
        if (context != nullptr)
            CertFreeCertificateContext(context);
    }
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    PCCERT_CONTEXT context;
};

inline HCERTSTORE openStore(const wchar_t* name)
{
    return CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                         CERT_SYSTEM_STORE_CURRENT_USER, name);
}

// A GOST key of openssl in NAME.pem with its self-signed certificate in NAME.crt (PEM) and
// NAME.cer (DER); the DER bytes.
inline Bytes makeGostKey(const std::string& name, const std::string& algorithm, const std::string& paramSet)
{
    EXPECT_EQ(openssl("genpkey -algorithm " + algorithm + " -pkeyopt paramset:" + paramSet + " -out " + name + ".pem")
                  .status,
              0)
        << name;
    EXPECT_EQ(openssl("req -x509 -new -key " + name + ".pem -subj /CN=" + name + " -days 1 -out " + name + ".crt").status,
              0)
        << name;
    EXPECT_EQ(openssl("x509 -in " + name + ".crt -outform DER -out " + name + ".cer").status, 0) << name;
    return testsupport::readBytes(work(name + ".cer"));
}

// Puts openssl's key NAME.pem into a container NAME (password "pw") and its certificate into
// "MY" with the key-provider information.
inline void importIntoMy(const std::string& name)
{
    EXPECT_EQ(testsupport::run("echo pw | " ORVEX_CSP_ADMIN " import " + name + " " + work(name + ".pem")).status, 0)
        << name;
    EXPECT_EQ(testsupport::run(ORVEX_CSP_ADMIN " install-cert " + name + " " + work(name + ".cer")).status, 0) << name;
}

inline CRYPT_ENCRYPT_MESSAGE_PARA encryptionParameters(const char* oid)
{
    CRYPT_ENCRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.ContentEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(oid);
    return para;
}

// The message, by the two-call pattern; empty with the error on failure. The length the first
// call gives must be the length of the message.
inline Bytes encryptMessage(const std::vector<PCCERT_CONTEXT>& recipients, const Bytes& data, DWORD* error = nullptr,
                            const char* oid = szOID_CP_GOST_28147)
{
    CRYPT_ENCRYPT_MESSAGE_PARA para = encryptionParameters(oid);
    std::vector<PCCERT_CONTEXT> array = recipients;
    DWORD length = 0;
    Bytes message;
    if (CryptEncryptMessage(&para, static_cast<DWORD>(array.size()), array.data(), data.data(),
                            static_cast<DWORD>(data.size()), nullptr, &length)) {
        message.resize(length);
        if (CryptEncryptMessage(&para, static_cast<DWORD>(array.size()), array.data(), data.data(),
                                static_cast<DWORD>(data.size()), message.data(), &length)) {
            EXPECT_EQ(length, message.size()) << "the announced length is the message's";
            return message;
        }
    }
    if (error != nullptr)
        *error = GetLastError();
    return {};
}

// The content of a message decrypted with the keys of "MY", by the two-call pattern; the error,
// 0 on success.
inline DWORD decryptMessage(const Bytes& message, Bytes* content = nullptr, PCCERT_CONTEXT* exchange = nullptr)
{
    const wchar_t my[] = L"MY";
    HCERTSTORE store = openStore(my);
    if (store == nullptr)
        return GetLastError();
    CRYPT_DECRYPT_MESSAGE_PARA para{sizeof para, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, &store};
    DWORD length = 0;
    DWORD error = 0;
    Bytes result;
    if (CryptDecryptMessage(&para, message.data(), static_cast<DWORD>(message.size()), nullptr, &length, nullptr)) {
        result.resize(length);
        if (!CryptDecryptMessage(&para, message.data(), static_cast<DWORD>(message.size()), result.data(), &length,
                                 exchange))
            error = GetLastError();
        result.resize(length);
    } else {
        error = GetLastError();
    }
    CertCloseStore(store, 0);
    if (content != nullptr)
        *content = error == 0 ? result : Bytes();
    return error;
}

// Content that a text-mode conversion or a slip at the 1024-byte key meshing would change: line
// ends of both kinds, zero bytes, and three meshing periods.
inline Bytes awkwardContent()
{
    Bytes data;
    for (int i = 0; i < 3100; ++i)
        data.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? '\n' : i % 11 == 0 ? '\r' : i * 13));
    return data;
}

// Where the bytes hold the pattern; the size of the bytes when they do not.
inline std::size_t find(const Bytes& bytes, const Bytes& pattern)
{
    return static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) -
                                    bytes.begin());
}

} // namespace csptest
