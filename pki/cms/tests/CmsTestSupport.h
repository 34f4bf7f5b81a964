#pragma once

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <string>

#include "crypto/gost/Gost3410EC.h"
#include "crypto/gost/Gost3410ECParams.h"
#include "crypto/gost/Prng.h"
#include "pki/testing/Fixtures.h"
#include "pki/testing/HexBytes.h"
#include "pki/testing/OpenSsl.h"
#include "pki/x509/X509.h"

// Keys, certificates and messages from pki/cms/tests/make-cms-fixtures.sh, and the GOST engine as the
// independent side: Streebog digests, signature checks, openssl cms -verify.
namespace cmstest {

inline std::string file(const std::string& name) { return fixtures::directory() + "/" + name; }

inline ByteVector bytesOf(const std::string& name) { return openssl_cli::readFile(file(name)); }

inline X509 certificate(const std::string& name) { return X509(bytesOf(name + ".der")); }

// openssl dgst of the bytes with fixed options; the output must have the given size.
inline ByteVector opensslDigest(const ByteVector& data, const std::string& options, std::size_t size)
{
    const std::string input = file("digest-input.bin");
    openssl_cli::writeFile(input, data);
    const openssl_cli::Result result = openssl_cli::run("openssl dgst -binary " + options + " '" + input + "'");
    if (result.status != 0 || (size != 0 && result.output.size() != size))
        throw std::runtime_error("openssl dgst failed");
    return ByteVector(result.output.begin(), result.output.end());
}

// Streebog-256 of the bytes as the engine writes it (the order a messageDigest attribute holds).
inline ByteVector streebog256(const ByteVector& data) { return opensslDigest(data, "-engine gost -md_gost12_256", 32); }

inline ByteVector sha256(const ByteVector& data) { return opensslDigest(data, "-sha256", 32); }

// An RSA PKCS#1 v1.5 signature with SHA-256 by a fixture key (any length).
inline ByteVector rsaSign(const ByteVector& data, const std::string& keyName)
{
    return opensslDigest(data, "-sha256 -sign '" + file(keyName + ".key") + "'", 0);
}

inline ByteVector reversed(ByteVector bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// The private key of a fixture key file, 32 bytes big-endian.
inline ByteVector privateKey(const std::string& keyName)
{
    const std::string text =
        openssl_cli::run("openssl pkey -engine gost -in '" + file(keyName + ".key") + "' -text -noout").output;
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("Private key: *([0-9A-Fa-f]+)")))
        throw std::runtime_error("no private key in openssl output");
    std::string hex = match[1];
    hex.insert(0, 64 - std::min<std::size_t>(64, hex.size()), '0');
    return hexBytes(hex);
}

// The curve of a fixture key: signer = paramset A, cosigner = paramset B (the CryptoPro curves).
inline icrypto::gost3410ec_params_id_t curveOf(const std::string& keyName)
{
    return keyName == "cosigner" ? icrypto::GOST3410EC_PARAMS_CRYPTOPRO_B : icrypto::GOST3410EC_PARAMS_CRYPTOPRO_A;
}

// A GOST R 34.10-2012 256-bit signature of the signed attributes (their SET OF encoding) by the
// crypto core, r then s: the order the key produces.
inline ByteVector signAttributes(const ByteVector& attributesDer, const std::string& keyName)
{
    const Gost3410ECParamsiCrypto curve(curveOf(keyName));
    Prng prng;
    Gost3410ECSign signer(curve.get(), privateKey(keyName), prng.get());
    return signer.sign(reversed(streebog256(attributesDer)));
}

inline bool coreVerifies(const X509& cert, const std::string& keyName, const ByteVector& attributesDer,
                         const ByteVector& keyOrderSignature)
{
    const Gost3410ECParamsiCrypto curve(curveOf(keyName));
    Gost3410ECSignVerify verifier(curve.get(), cert.gostPublicKey(ENDIAN_1));
    return verifier.verify(reversed(streebog256(attributesDer)), keyOrderSignature);
}

// openssl cms -verify of a DER message, trusting the fixture certificates; detached content when given;
// the signer certificates handed over separately when the message does not carry them; with cades,
// the signing-certificate attribute is checked against the signer certificate too.
inline bool opensslVerifies(const ByteVector& message, const ByteVector* content = nullptr, bool signerCertsApart = false,
                            bool cades = false)
{
    openssl_cli::writeFile(file("verify-input.der"), message);
    std::string command = "openssl cms -verify -engine gost -binary -inform DER -in '" + file("verify-input.der") +
                          "' -CAfile '" + file("trusted.pem") + "' -purpose any -out /dev/null";
    if (signerCertsApart) command += " -certfile '" + file("trusted.pem") + "'";
    if (cades) command += " -cades";
    if (content) {
        openssl_cli::writeFile(file("verify-content.bin"), *content);
        command += " -content '" + file("verify-content.bin") + "'";
    }
    return openssl_cli::run(command).status == 0;
}

}  // namespace cmstest
