#pragma once

#include "pki/algorithms/AlgorithmId.h"
#include "pki/x509/X509.h"
#include "provider/types/KeyStoreType.h"

#include <cstdint>
#include <string>
#include <vector>

// The plain records that cross the provider facade. The command layer turns them into and out of JSON.

// The current key store. Members 5 to 9 are filled for devices in readers only.
struct KeyStoreInfo {
    KeyStoreType type = 0;
    std::string id;
    std::string cryptoType;
    std::string cryptoName;
    std::string chipType;
    std::string shortName;
    bool isTrustSignSupported = false;
    bool isAdminPinLocked = false;
    bool isUserPinLocked = false;
    bool loginRequired = false;
    // The store has a PIN code and it is no longer the default one (answered negated as "isUserPinDefault").
    bool userPinChanged = false;
};

// One key; also the input of key creation (alias, system id, algorithm, parameter set, crypto type, size).
struct KeyInfo {
    std::string keyAlias;
    std::uint16_t systemId = 0;
    std::uint64_t externalKeyId = 0;
    std::string signAlgorithmOid;
    std::string oid;
    std::string digestAlgorithmOid;
    std::string algName;
    std::string oidName;
    std::string digestAlgorithmName;
    std::string cryptoType;
    std::string cryptoName;
    std::uint8_t id = 0;
    bool passwordNotCached = false;
    bool hasPassword = false;
    std::uint16_t size = 0;
};

// One caller-given signed attribute: dotted OID, ASN.1 tag of the value and the value's text.
struct Pkcs9Attribute {
    std::string oid;
    std::uint8_t tag = 0;
    std::string value;
};

// One item to sign.
struct DataForSign {
    std::vector<std::uint8_t> dataForSign;
    bool attached = false;
    bool computeDigest = true;
    bool addUserCertificate = false;
    std::vector<std::uint8_t> cmsSign;
    std::vector<Pkcs9Attribute> attributes;
    bool addSigningTime = false;
    bool addSigningCertV2 = false;
    bool addContentIdentifier = false;
    std::vector<std::vector<std::uint8_t>> cmsReferences;
    AlgorithmId rsaHashAlgorithm;
};

// One crypto type as the registry describes it; protocol -1 and an empty chip type mean none.
struct CryptoTypeInfo {
    std::string fullName;
    std::string shortName;
    std::int32_t keystoreProtocol = -1;
    std::string chipType;
    std::vector<KeyStoreType> keystoreTypes;
};

// A store with its certificates.
struct CertificatesInfo {
    KeyStoreInfo keystore;
    std::vector<X509> certificates;
};
