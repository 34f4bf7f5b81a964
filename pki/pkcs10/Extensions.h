#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pki/asn1/ByteVector.h"
#include "pki/asn1/ObjectIdentifier.h"

// X.509 KeyUsage named bits as the request commands name them.
enum KeyUsage : std::int32_t {
    digitalSignature = 1,
    nonRepudiation = 2,
    keyEncipherment = 4,
    dataEncipherment = 8,
    keyAgreement = 16,
    keyCertSign = 32,
    cRLSign = 64,
    encipherOnly = 128,
    decipherOnly = 256,
};

inline const ObjectIdentifier EXTENSION_REQUEST_OID{"1.2.840.113549.1.9.14"};
inline const ObjectIdentifier KEY_USAGE_OID{"2.5.29.15"};
inline const ObjectIdentifier EXTENDED_KEY_USAGE_OID{"2.5.29.37"};
inline const ObjectIdentifier CERTIFICATE_POLICIES_OID{"2.5.29.32"};
inline const ObjectIdentifier BASIC_CONSTRAINTS_OID{"2.5.29.19"};
inline const ObjectIdentifier SUBJECT_SIGN_TOOL_OID{"1.2.643.100.111"};

// One extension: value is the content of its OCTET STRING (the DER of the extension's own value).
struct Extension {
    ObjectIdentifier oid;
    ByteVector value;
    bool critical = false;
};

struct BasicConstraints {
    bool present = false;
    bool isCa = false;
    bool critical = false;
};

// The extensions a request asks for.
struct Extensions {
    std::pair<std::int32_t, bool> keyUsage{0, false};  // bit set 0: no key-usage extension
    std::pair<std::vector<ObjectIdentifier>, bool> extendedKeyUsage{{}, false};
    std::pair<std::vector<ObjectIdentifier>, bool> certificatePolicy{{}, false};
    BasicConstraints basicConstraints;
    bool includeSubjSignTool = false;
    std::string subjSignTool;
    std::vector<Extension> customExtensions;
};

namespace der {
ByteVector encode(const Extension& extension);
// The whole attributes field [0] of a request, holding one extension-request attribute.
ByteVector encode(const Extensions& extensions);
ByteVector encodeKeyUsage(std::int32_t keyUsage);
std::int32_t getKeyUsage(const ByteVector& bitString);
Extension getExtension(const ByteVector& extension);
}  // namespace der
