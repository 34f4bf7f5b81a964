#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pki/asn1/ByteVector.h"
#include "pki/asn1/ObjectIdentifier.h"

// A cryptographic algorithm known by a display name and an OID. The display names reach the web page
// and some back-ends read them, so they are exact values.
class AlgorithmId {
public:
    AlgorithmId() = default;
    AlgorithmId(std::string_view name, std::string_view oid) : name_(name), oid_(oid) {}

    std::string name() const { return name_; }
    ObjectIdentifier oid() const { return oid_; }
    bool isGost() const { return name_.find("GOST") != std::string::npos; }
    bool isSha() const { return name_.find("SHA") != std::string::npos; }
    bool isRsa() const { return name_.find("RSA") != std::string::npos; }
    bool empty() const { return name_.empty() && oid_.empty(); }

    // AlgorithmIdentifier SEQUENCE { OID, NULL }. With withNullForSha false the SHA digests are
    // written without parameters.
    ByteVector derEncoding(bool withNullForSha) const;

    // Compares the encodings without NULL for the SHA digests.
    bool operator==(const AlgorithmId& other) const;
    bool operator!=(const AlgorithmId& other) const { return !(*this == other); }

private:
    std::string name_;
    ObjectIdentifier oid_;
};

using AlgorithmPair = std::pair<AlgorithmId, AlgorithmId>;

// The constants and tables have internal linkage: each translation unit builds its own copy before
// anything defined after this header, and names such as SHA1 never meet a C library's symbols.

const AlgorithmId GOST_R_3411_1994{"GOST R 34.11-1994", "1.2.643.2.2.9"};
const AlgorithmId GOST_R_3411_2012_256{"GOST R 34.11-2012-256", "1.2.643.7.1.1.2.2"};
const AlgorithmId GOST_R_3411_2012_512{"GOST R 34.11-2012-512", "1.2.643.7.1.1.2.3"};
const AlgorithmId SHA1{"SHA1", "1.3.14.3.2.26"};
const AlgorithmId SHA224{"SHA224", "2.16.840.1.101.3.4.2.4"};
const AlgorithmId SHA256{"SHA256", "2.16.840.1.101.3.4.2.1"};
const AlgorithmId SHA384{"SHA384", "2.16.840.1.101.3.4.2.2"};
const AlgorithmId SHA512{"SHA512", "2.16.840.1.101.3.4.2.3"};
const AlgorithmId ECR_3410_2001{"GOST ECR 3410", "1.3.6.1.4.1.5849.1.6.2"};
const AlgorithmId GOST_R_3410_2001{"GOST R 34.10-2001", "1.2.643.2.2.19"};
const AlgorithmId GOST_R_3410_2001_GOST_R_3411_1994{"GOST R 34.10-2001/GOST R 34.11-94", "1.2.643.2.2.3"};
const AlgorithmId GOST_R_3410_2012_256{"GOST R 34.10-2012-256", "1.2.643.7.1.1.1.1"};
const AlgorithmId GOST_R_3410_2012_512{"GOST R 34.10-2012-512", "1.2.643.7.1.1.1.2"};
const AlgorithmId GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN{
    "GOST R 34.10-2012-256/GOST R 34.11-2012-256", "1.2.643.7.1.1.3.2"};
const AlgorithmId GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN{
    "GOST R 34.10-2012-512/GOST R 34.11-2012-512", "1.2.643.7.1.1.3.3"};
const AlgorithmId RSA_ENCRYPTION{"RSA encryption", "1.2.840.113549.1.1.1"};
const AlgorithmId SHA1_WITH_RSA_ENCRYPTION{"SHA-1 with RSA Encryption", "1.2.840.113549.1.1.5"};
const AlgorithmId SHA224_WITH_RSA_ENCRYPTION{"SHA-224 with RSA Encryption", "1.2.840.113549.1.1.14"};
const AlgorithmId SHA256_WITH_RSA_ENCRYPTION{"SHA-256 with RSA Encryption", "1.2.840.113549.1.1.11"};
const AlgorithmId SHA384_WITH_RSA_ENCRYPTION{"SHA-384 with RSA Encryption", "1.2.840.113549.1.1.12"};
const AlgorithmId SHA512_WITH_RSA_ENCRYPTION{"SHA-512 with RSA Encryption", "1.2.840.113549.1.1.13"};
const AlgorithmId GOST_28147{"GOST 28147-89", "1.2.643.2.2.21"};
const AlgorithmId GOST_R3412_2015_M{"GOST R 34.12-2015 M", "1.2.643.7.1.1.5.1"};
const AlgorithmId GOST_R3412_2015_K{"GOST R 34.12-2015 K", "1.2.643.7.1.1.5.2"};

namespace gost3411 {
const ObjectIdentifier TEST_PARAM_SET{"1.2.643.2.2.30.0"};
const ObjectIdentifier CRYPTOPRO_PARAM_SET{"1.2.643.2.2.30.1"};
// The GOST R 34.11-94 parameter-set text: the test set when true, the CryptoPro set when false.
std::string paramSet(bool test);
}  // namespace gost3411

// (digest, signature or public-key algorithm); lookups take the first match in this order.
const std::vector<AlgorithmPair> SUPPORTED_ALGORITHMS{
    {GOST_R_3411_1994, GOST_R_3410_2001},
    {GOST_R_3411_1994, GOST_R_3410_2001_GOST_R_3411_1994},
    {GOST_R_3411_1994, ECR_3410_2001},
    {GOST_R_3411_2012_256, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
    {GOST_R_3411_2012_256, GOST_R_3410_2012_256},
    {GOST_R_3411_2012_512, GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN},
    {GOST_R_3411_2012_512, GOST_R_3410_2012_512},
    {SHA1, SHA1_WITH_RSA_ENCRYPTION},
    {SHA1, RSA_ENCRYPTION},
    {SHA224, SHA224_WITH_RSA_ENCRYPTION},
    {SHA224, RSA_ENCRYPTION},
    {SHA256, SHA256_WITH_RSA_ENCRYPTION},
    {SHA256, RSA_ENCRYPTION},
    {SHA384, SHA384_WITH_RSA_ENCRYPTION},
    {SHA384, RSA_ENCRYPTION},
    {SHA512, SHA512_WITH_RSA_ENCRYPTION},
    {SHA512, RSA_ENCRYPTION},
};

// (public-key algorithm, signature algorithm).
const std::vector<AlgorithmPair> PUBLIC_KEY_SIGN_ALGORITHMS{
    {GOST_R_3410_2001, GOST_R_3410_2001},
    {GOST_R_3410_2001, GOST_R_3410_2001_GOST_R_3411_1994},
    {GOST_R_3410_2001, ECR_3410_2001},
    {GOST_R_3410_2012_256, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
    {GOST_R_3410_2012_256, GOST_R_3410_2012_256},
    {GOST_R_3410_2012_512, GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN},
    {GOST_R_3410_2012_512, GOST_R_3410_2012_512},
    {RSA_ENCRYPTION, SHA1_WITH_RSA_ENCRYPTION},
    {RSA_ENCRYPTION, SHA224_WITH_RSA_ENCRYPTION},
    {RSA_ENCRYPTION, SHA256_WITH_RSA_ENCRYPTION},
    {RSA_ENCRYPTION, SHA384_WITH_RSA_ENCRYPTION},
    {RSA_ENCRYPTION, SHA512_WITH_RSA_ENCRYPTION},
    {RSA_ENCRYPTION, RSA_ENCRYPTION},
};

const std::vector<AlgorithmId> ENCRYPTION_ALGORITHMS{GOST_28147, GOST_R3412_2015_M, GOST_R3412_2015_K,
                                                           RSA_ENCRYPTION};

// Lookups: each returns a copy of a constant above. By OID, name or AlgorithmId nothing found raises
// UnsupportedAlgorithm; by DER bytes or digest length, UnknownAlgorithm.
AlgorithmId findDigestAlgorithmId(const ObjectIdentifier& oid);
AlgorithmId findDigestAlgorithmId(const ByteVector& algorithmIdentifier);
AlgorithmId findSignAlgorithmId(const ObjectIdentifier& oid);
AlgorithmId findSignAlgorithmId(std::string_view name);
AlgorithmId findSignAlgorithmId(const char* name);
// The bytes are an AlgorithmIdentifier with NULL parameters or a bare OBJECT IDENTIFIER item.
AlgorithmId findSignAlgorithmId(const ByteVector& der);
AlgorithmId getPublicKeyAlgorithmBySign(const AlgorithmId& signAlgorithm);
AlgorithmId findEncryptAlgorithmId(const ObjectIdentifier& oid);
AlgorithmId getDigestAlgorithm(const AlgorithmId& signAlgorithm);
AlgorithmId getSignAlgorithm(const AlgorithmId& digestAlgorithm);
AlgorithmId getShaAlgorithmByDigest(const ByteVector& digest);
// The digest parameter set of a public-key algorithm: the CryptoPro GOST R 34.11-94 set for the
// GOST R 34.10-2001 family, else the OID text of its digest.
std::string getDigestAlgorithmParams(const AlgorithmId& algorithm);

bool isGost2001(const AlgorithmId& algorithm);
bool isGost2012_256(const AlgorithmId& algorithm);
bool isGost2012_512(const AlgorithmId& algorithm);
bool isGost34102001(const AlgorithmId& algorithm);
bool isGost34102012_256(const AlgorithmId& algorithm);
bool isGost34102012_512(const AlgorithmId& algorithm);
