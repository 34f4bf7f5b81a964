// A CryptoAPI client that leaves a handle of every kind open and returns from main, so that the
// libraries' exit runs after OpenSSL's own exit handler: contexts (one with its key unlocked), keys,
// hashes, a store and a certificate context.
// Usage: csp_exit_client CONTAINER PASSWORD CERTIFICATE-DER-FILE; exit status 0 when every call worked.

#include "csp/CryptoApi.h"

#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, argv[1], nullptr, PROV_GOST_2012_256, 0) ||
        !CryptSetProvParam(provider, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(argv[2]), 0))
        return 3;
    HCRYPTKEY userKey = 0;
    HCRYPTKEY throwAway = 0;
    HCRYPTHASH hash = 0;
    HCRYPTHASH unfinished = 0;
    const BYTE data[] = "data";
    BYTE signature[64];
    DWORD length = sizeof signature;
    // The first hash is the process's first use of OpenSSL: the tables come before OpenSSL's exit handler.
    if (!CryptCreateHash(provider, CALG_GR3411_2012_512, 0, 0, &unfinished) ||
        !CryptHashData(unfinished, data, 4, 0) || !CryptGetUserKey(provider, AT_KEYEXCHANGE, &userKey) ||
        !CryptGenKey(provider, CALG_GR3410_12_256, 0, &throwAway) ||
        !CryptCreateHash(provider, CALG_GR3411_2012_256, 0, 0, &hash) || !CryptHashData(hash, data, 4, 0) ||
        !CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, signature, &length) ||
        !CryptVerifySignatureA(hash, signature, length, userKey, nullptr, 0))
        return 4;

    HCRYPTPROV verifying = 0;
    if (!CryptAcquireContextA(&verifying, nullptr, nullptr, PROV_GOST_2012_512, CRYPT_VERIFYCONTEXT))
        return 5;
    std::ifstream file(argv[3], std::ios::binary);
    const std::vector<BYTE> certificate{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const wchar_t my[] = L"MY";
    HCERTSTORE store = CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W),
                                     X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER, my);
    PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate.data(),
                                                          static_cast<DWORD>(certificate.size()));
    return store != nullptr && context != nullptr ? 0 : 6;
}
